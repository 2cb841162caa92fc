include(GenerateExportHeader)

# The headers install in a folder of the project's own, which the CMake
# package and the .pc file put on the include path: consumers still write
# "lsp/...", "trelk/..." and "ozmet/...", and another library's lsp/ headers
# in the same prefix neither overwrite these nor are overwritten.
set(OZMET_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/OZMETLspServerSupportLib")

# Warnings for this project's own targets only; consumers never inherit them.
add_library(ozmet_warnings INTERFACE)
target_compile_options(ozmet_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${OZMET_WARNINGS_AS_ERRORS}>:-Werror>)

# ozmet_add_library(NAME
#   EXPORT_MACRO <macro>   EXPORT_HEADER <include path of the generated header>
#   EXPORT_NAMESPACE <C++ namespace whose symbols the library exports>
#   [INCLUDE_DIR <public header root, default: include/ beside the sources>]
#   SOURCES ...  PUBLIC_DEPS ...  PRIVATE_DEPS ...)
#
# A shared library with hidden symbols, an export macro, a versioned SONAME
# and an ALIAS in the package namespace. The library installs as the install
# component NAME (its runtime package), its headers and unversioned link as
# the component development. Its version script keeps only the
# library's own namespace dynamic, so template instantiations of the
# standard library compiled into it stay private.
function(ozmet_add_library name)
  cmake_parse_arguments(ARG "" "EXPORT_MACRO;EXPORT_HEADER;EXPORT_NAMESPACE;INCLUDE_DIR"
    "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/include")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(ozmet::${name} ALIAS ${name})
  set(generated "${PROJECT_BINARY_DIR}/generated/${name}")
  generate_export_header(${name}
    EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO}
    EXPORT_FILE_NAME "${generated}/${ARG_EXPORT_HEADER}")
  set(version_script "${PROJECT_BINARY_DIR}/generated/${name}.map")
  set(OZMET_EXPORT_NAMESPACE ${ARG_EXPORT_NAMESPACE})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/exports.map.in" "${version_script}" @ONLY)
  target_include_directories(${name} PUBLIC
    "$<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>"
    "$<BUILD_INTERFACE:${generated}>"
    "$<INSTALL_INTERFACE:${OZMET_INSTALL_INCLUDEDIR}>")
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} ozmet_warnings)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${version_script}")
  # Under a fuzzing engine the coverage hooks are defined by the executable,
  # so only there may a library leave symbols for it to resolve.
  if(NOT OZMET_FUZZ_ENGINE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # The libraries install side by side and find each other there.
    INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS "${version_script}")
  if(OZMET_INSTALL)
    install(TARGETS ${name} EXPORT OZMETLspServerSupportLibTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${name}
        NAMELINK_COMPONENT development)
    install(DIRECTORY "${ARG_INCLUDE_DIR}/" "${generated}/"
      DESTINATION ${OZMET_INSTALL_INCLUDEDIR} COMPONENT development)
    # For the packages: each library's package depends on those of the
    # project's libraries that it links.
    get_property(libraries GLOBAL PROPERTY OZMET_LIBRARIES)
    set(depends "")
    foreach(dependency IN LISTS ARG_PUBLIC_DEPS ARG_PRIVATE_DEPS)
      if(dependency IN_LIST libraries)
        list(APPEND depends ${dependency})
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY OZMET_LIBRARIES ${name})
    set_property(GLOBAL PROPERTY OZMET_${name}_DEPENDS ${depends})
  endif()
endfunction()

# ozmet_add_test(NAME SOURCES ... LIBRARIES ...): a GoogleTest executable
# whose tests CTest discovers one by one.
function(ozmet_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main ozmet_warnings)
  # Test support shared by the libraries' tests (tests/support/ozmet/test_support/).
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
