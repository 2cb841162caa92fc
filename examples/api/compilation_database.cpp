// Prints the include directories that the database files give a source file:
//   compilation_database SOURCE DATABASE...
#include "lsp/CompilationDatabase.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  const std::vector<std::string> databases(argv + 2, argv + argc);
  const ozmet::lsp::CompilationDatabase database(databases);
  // Ask with the path as the database stores it: absolute and normal.
  const ozmet::lsp::FileInfo &info = database.getFileInfo(argv[1]);
  for (const std::string &directory : info.includeDirectories)
    std::printf("%s\n", directory.c_str());
}
