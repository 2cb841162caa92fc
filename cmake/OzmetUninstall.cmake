# The uninstall target: removes every file that `cmake --install` recorded
# in install_manifest.txt, then the folders of the project's own that are
# left empty (include/OZMETLspServerSupportLib/..., lib/cmake/..., the doc
# folder), never a folder shared with other software, and refreshes the
# dynamic linker's cache where libraries left one of its directories.
#   cmake -DMANIFEST=<build>/install_manifest.txt -P OzmetUninstall.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
set(library_dirs "")
set(failed "")
foreach(path IN LISTS installed)
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      list(APPEND failed "${path}")
      continue()
    endif()
  else()
    message(STATUS "Already gone: ${path}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  if(path MATCHES "\\.so(\\.[0-9.]+)?$")
    list(APPEND library_dirs "${dir}")
  endif()
  # Up from the file, each empty folder that is, or lies inside, one named
  # after the project.
  while(dir MATCHES "/OZMETLspServerSupportLib(/|$)")
    file(GLOB entries "${dir}/*" "${dir}/.*")
    if(entries)
      break()
    endif()
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES library_dirs)
set(OZMET_LIBRARY_DIRS "${library_dirs}")
include("${CMAKE_CURRENT_LIST_DIR}/OzmetLibraryCache.cmake")
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (run as the user who installed):\n  ${failed}")
endif()
