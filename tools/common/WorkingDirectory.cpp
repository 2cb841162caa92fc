/*
 * Asks getcwd for the path, doubling the buffer while it is too small.
 */
#include "WorkingDirectory.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ozmet::tools {

std::string workingDirectory(std::string &reason) {
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) {
      reason = std::strerror(errno);
      return std::string();
    }
    directory.resize(directory.size() * 2);
  }
  // Drops the NUL and the unused bytes after it, so size() is the path's length.
  directory.resize(std::strlen(directory.c_str()));
  return directory;
}

} // namespace ozmet::tools
