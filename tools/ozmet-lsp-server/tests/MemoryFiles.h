// Files for the server's tests, held in memory: a tools::FileLoader over a
// map from absolute path to text.
#ifndef OZMET_SERVER_TESTS_MEMORYFILES_H
#define OZMET_SERVER_TESTS_MEMORYFILES_H

#include "Document.h"
#include "IncludeParser.h"

#include "lsp/CompilationDatabase.h"

#include <map>
#include <string>

namespace ozmet::server {

inline tools::FileLoader memoryFiles(std::map<std::string, std::string> files) {
  return [files = std::move(files)](trelk::StringRef path, std::string *errorMessage)
             -> std::unique_ptr<trelk::TextBuffer> {
    const auto file = files.find(path.str());
    if (file == files.end()) {
      if (errorMessage)
        *errorMessage = "no such file";
      return nullptr;
    }
    return trelk::TextBuffer::fromString(file->second, file->first);
  };
}

// The document /w/m.src holding `text`, parsed with `files` and no
// database (so no include directories: names are looked up beside it).
inline Document parsedDocument(std::string text,
                               std::map<std::string, std::string> files = {}) {
  const ozmet::lsp::CompilationDatabase database{{}};
  const tools::FileLoader loadFile = memoryFiles(std::move(files));
  Document document;
  document.uri = "file:///w/m.src";
  document.path = "/w/m.src";
  parseDocument(document, std::move(text), ParseSettings{database, "/w", loadFile});
  return document;
}

} // namespace ozmet::server

#endif // OZMET_SERVER_TESTS_MEMORYFILES_H
