# The CMake package and the pkg-config file. The libraries' own install
# rules sit with ozmet_add_library.
include(CMakePackageConfigHelpers)

set(OZMET_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/OZMETLspServerSupportLib")

install(EXPORT OZMETLspServerSupportLibTargets
  NAMESPACE ozmet::
  FILE OZMETLspServerSupportLibTargets.cmake
  DESTINATION "${OZMET_CMAKE_DIR}"
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/OZMETLspServerSupportLibConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLibConfig.cmake"
  INSTALL_DESTINATION "${OZMET_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLibConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLibConfig.cmake"
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLibConfigVersion.cmake"
  DESTINATION "${OZMET_CMAKE_DIR}"
  COMPONENT development)

# The prefix is found from the .pc file's own place, so the file stays right
# when the install is made with `cmake --install --prefix` or moved after.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(OZMET_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH OZMET_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" OZMET_PC_UP "${OZMET_PC_UP}")
  set(OZMET_PC_PREFIX "\${pcfiledir}/${OZMET_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(OZMET_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(OZMET_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/OZMETLspServerSupportLib.pc.in"
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)
