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

# pkg-config wants paths relative to ${prefix} where it can have them.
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
