// Loads the database file named on the command line and prints the include
// directories of one file, one per line.
#include "lsp/CompilationDatabase.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer DATABASE FILE\n");
    return 2;
  }
  const std::string databases[] = {argv[1]};
  ozmet::lsp::CompilationDatabase db(databases);
  for (const std::string &directory : db.getFileInfo(argv[2]).includeDirectories)
    std::printf("%s\n", directory.c_str());
  return 0;
}
