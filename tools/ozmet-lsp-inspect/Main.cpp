// ozmet-lsp-inspect: runs every service of libOZMETLspServerSupportLib on
// one source file, as a language server would, and prints what it gets.
#include "Inspection.h"
#include "WorkingDirectory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool writeAll(std::FILE *stream, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string reason;
  const std::string directory = ozmet::tools::workingDirectory(reason);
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
