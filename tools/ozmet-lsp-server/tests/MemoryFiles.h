// Documents for the server's tests, parsed with included files held in
// memory.
#ifndef OZMET_SERVER_TESTS_MEMORYFILES_H
#define OZMET_SERVER_TESTS_MEMORYFILES_H

#include "Document.h"
#include "MemoryFileSystem.h"

#include "lsp/CompilationDatabase.h"

#include <map>
#include <string>

namespace ozmet::server {

// The document /w/m.src holding `text`, parsed with `files` and no
// database (so no include directories: names are looked up beside it).
inline Document parsedDocument(std::string text,
                               std::map<std::string, std::string> files = {}) {
  const ozmet::lsp::CompilationDatabase database{{}};
  const tools::FileSystem fileSystem = tools::memoryFileSystem(std::move(files));
  Document document;
  document.uri = "file:///w/m.src";
  document.path = "/w/m.src";
  document.textDocument = trelk::lsp::TextDocument(std::move(text), 0);
  parseDocument(document, ParseSettings{database, "/w", fileSystem});
  // Ready for any request, as the server makes it before one.
  document.sourceManager();
  return document;
}

} // namespace ozmet::server

#endif // OZMET_SERVER_TESTS_MEMORYFILES_H
