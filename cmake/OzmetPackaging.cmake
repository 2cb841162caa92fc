# Debian packages, made from a configured build with `cpack -G DEB`, in the
# usual split: one runtime package per library, named after its SONAME
# (libtrelksupport1, ...), the development package (headers, CMake package,
# .pc file, the unversioned .so links) and the programs' package with
# their manual pages. Dependencies on other packages come from the shared
# libraries linked (dpkg-shlibdeps), those between these packages from the
# components' own. Each library package activates dpkg's ldconfig trigger,
# as Debian's own library packages do, so that the dynamic linker's cache
# knows the libraries as soon as the install or removal ends (CPack's
# default maintainer scripts call ldconfig by hand, which Debian has
# replaced by the trigger). Each package carries the license as its
# copyright file, and its lintian overrides, each with its reason.
set(CPACK_PACKAGE_NAME "ozmet-lsp")
set(CPACK_PACKAGE_VENDOR "The OZMET developers")
set(CPACK_PACKAGE_CONTACT "The OZMET developers <developers@ozmet.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's description starts with its own summary line; with the
# project's summary set, CPack would put that line first in every package.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the project's own libraries in the build; the
# dependencies on their packages are the components' own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(OZMET_PACKAGE_ABOUT
  "libOZMETLspServerSupportLib gives language servers a compilation database\n"
  "read from YAML files (the include directories of each source file) and\n"
  "source-location utilities: token ranges, doc comments, include\n"
  "directives as document links with hovers, positions as clients count\n"
  "them.")
string(CONCAT OZMET_PACKAGE_ABOUT ${OZMET_PACKAGE_ABOUT})

# ozmet_package(COMPONENT NAME SECTION SUMMARY DETAIL DEPENDS...): the
# package NAME of the install component COMPONENT. Lintian overrides for it,
# each line a tag with a comment above it saying why the tag does not
# apply, are in OZMET_LINTIAN_OVERRIDES when set.
function(ozmet_package component name section summary detail)
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${name}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${OZMET_PACKAGE_ABOUT}\n.\n${detail}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${ARGN} PARENT_SCOPE)
  # Installed only when packaging asks for the component by name. The
  # changelog's date is the release's.
  set(changelog "${PROJECT_BINARY_DIR}/packaging/${name}/changelog")
  file(WRITE "${changelog}"
    "${name} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  Fri, 25 Dec 2026 00:00:00 +0000\n")
  execute_process(COMMAND gzip -9nf "${changelog}")
  install(FILES "${changelog}.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}" RENAME copyright
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(OZMET_LINTIAN_OVERRIDES)
    set(overrides "${PROJECT_BINARY_DIR}/packaging/${name}/lintian-overrides")
    string(REPLACE "@PACKAGE@" "${name}" text "${OZMET_LINTIAN_OVERRIDES}")
    file(WRITE "${overrides}" "${text}")
    install(FILES "${overrides}"
      DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME ${name}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()

get_property(OZMET_LIBRARIES GLOBAL PROPERTY OZMET_LIBRARIES)
set(OZMET_LINTIAN_OVERRIDES
  "# The scripts are there so that CPack writes none of its own, which would\n"
  "# call ldconfig by hand: the ldconfig trigger (triggers) does the work.\n"
  "@PACKAGE@: maintainer-script-empty [postinst]\n"
  "@PACKAGE@: maintainer-script-empty [postrm]\n")
string(CONCAT OZMET_LINTIAN_OVERRIDES ${OZMET_LINTIAN_OVERRIDES})
foreach(library IN LISTS OZMET_LIBRARIES)
  get_target_property(library_dir ${library} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${library_dir}")
  string(TOLOWER "lib${library}${PROJECT_VERSION_MAJOR}" package)
  get_property(depends GLOBAL PROPERTY OZMET_${library}_DEPENDS)
  ozmet_package(${library} ${package} libs
    "language server building blocks: the ${library} library"
    "This package holds the shared library ${library}."
    ${depends})
  string(TOUPPER "${library}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/debian/triggers"
    "${PROJECT_SOURCE_DIR}/cmake/debian/postinst"
    "${PROJECT_SOURCE_DIR}/cmake/debian/postrm")
endforeach()
set(OZMET_LINTIAN_OVERRIDES "")
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(OZMET_LINTIAN_OVERRIDES
    "# The packages are built for the architecture of the machine that builds\n"
    "# them, from a build whose libraries go in /usr/lib (a build configured\n"
    "# for another prefix than /usr); the .pc file is beside them, where that\n"
    "# machine's pkg-config looks. A cross-compiling pkg-config, which looks\n"
    "# only in /usr/lib/<triplet>/pkgconfig, is not served.\n"
    "@PACKAGE@: pkg-config-unavailable-for-cross-compilation [usr/lib/pkgconfig/OZMETLspServerSupportLib.pc]\n")
  string(CONCAT OZMET_LINTIAN_OVERRIDES ${OZMET_LINTIAN_OVERRIDES})
endif()
ozmet_package(development libozmetlspserversupportlib-dev libdevel
  "language server building blocks: development files"
  "This package holds the headers (in /usr/include/OZMETLspServerSupportLib),\nthe CMake package, the pkg-config file and the libraries' links."
  ${OZMET_LIBRARIES})
if(OZMET_BUILD_TOOLS)
  set(OZMET_LINTIAN_OVERRIDES "")
  ozmet_package(programs ozmet-lsp-tools devel
    "language server and inspection tool for include directives"
    "This package holds ozmet-lsp-server, a language server for the\ninclude-directive language, and ozmet-lsp-inspect, which runs every service\nof the library on a project from the command line."
    ${OZMET_LIBRARIES})
  set(CPACK_COMPONENTS_ALL ${OZMET_LIBRARIES} development programs)
else()
  set(CPACK_COMPONENTS_ALL ${OZMET_LIBRARIES} development)
endif()

include(CPack)
