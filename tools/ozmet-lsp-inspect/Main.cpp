// ozmet-lsp-inspect: runs every service of libOZMETLspServerSupportLib on
// one source file, as a language server would, and prints what it gets.
#include "Inspection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The process's working directory, or the empty string with a reason.
std::string workingDirectory(std::string &reason) {
  std::string directory(256, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) {
      reason = std::strerror(errno);
      return std::string();
    }
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::strlen(directory.c_str()));
  return directory;
}

bool writeAll(std::FILE *stream, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string reason;
  const std::string directory = workingDirectory(reason);
  if (directory.empty()) {
    std::fprintf(stderr,
                 "ozmet-lsp-inspect: cannot find the working directory: %s\n",
                 reason.c_str());
    return 1;
  }
  std::string out;
  std::string err;
  const int status =
      ozmet::inspect::runInspect(arguments, directory, out, err);
  const bool errWritten = writeAll(stderr, err);
  if (!writeAll(stdout, out) || !errWritten)
    return 1;
  return status;
}
