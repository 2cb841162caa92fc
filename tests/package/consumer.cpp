// Loads the database file named on the command line and prints the include
// directories of one file, one per line. It reads the database with
// ozmet::openInputFile first, as a server that wants the reason for a file
// it cannot read would, so the package's OZMETSupport is linked too.
#include "lsp/CompilationDatabase.h"
#include "ozmet/InputFile.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer DATABASE FILE\n");
    return 2;
  }
  std::string reason;
  if (!ozmet::openInputFile(argv[1], &reason)) {
    std::fprintf(stderr, "consumer: %s\n", reason.c_str());
    return 1;
  }
  const std::string databases[] = {argv[1]};
  ozmet::lsp::CompilationDatabase db(databases);
  for (const std::string &directory : db.getFileInfo(argv[2]).includeDirectories)
    std::printf("%s\n", directory.c_str());
  return 0;
}
