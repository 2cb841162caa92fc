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

# The .pc file names the prefix plainly, so that pkg-config recognises
# system directories such as /usr/include and leaves them out. It is written
# at install time, when CMAKE_INSTALL_PREFIX holds the prefix of the install
# being made, so `cmake --install --prefix` gets its own prefix too.
# Directories given as absolute paths are kept as they are.
foreach(dir CMAKE_INSTALL_LIBDIR OZMET_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(OZMET_PC_${dir} "${${dir}}")
  else()
    set(OZMET_PC_${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
# Everything but the prefix now; the install step fills in @OZMET_PC_PREFIX@.
set(OZMET_PC_PREFIX "@OZMET_PC_PREFIX@")
configure_file("${PROJECT_SOURCE_DIR}/cmake/OZMETLspServerSupportLib.pc.in"
  "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc.in" @ONLY)
install(CODE "
  set(OZMET_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc.in\"
    \"${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc\" @ONLY)"
  COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/OZMETLspServerSupportLib.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)

# The license travels with the headers; the packages carry it as each
# one's copyright file instead.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}"
  COMPONENT license)

# Last of the install: into a directory the dynamic linker searches, the
# libraries are found once ldconfig has run. Part of no component, so that
# packaging (whose packages run ldconfig themselves) leaves it out.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(OZMET_LIBRARY_DIR_CODE "${CMAKE_INSTALL_LIBDIR}")
else()
  set(OZMET_LIBRARY_DIR_CODE "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
install(CODE "
  set(OZMET_LIBRARY_DIRS \"${OZMET_LIBRARY_DIR_CODE}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/OzmetLibraryCache.cmake\")")

# `cmake --build <build> --target uninstall` undoes `cmake --install`
# (a project that embeds this one and has an uninstall target keeps its own).
if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} "-DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
      -P "${PROJECT_SOURCE_DIR}/cmake/OzmetUninstall.cmake"
    COMMENT "Removing the files that cmake --install recorded"
    VERBATIM)
endif()
