// The server's open documents: each one's text as the client sent it,
// parsed with the files it includes into a source manager of its own.
#ifndef OZMET_SERVER_DOCUMENT_H
#define OZMET_SERVER_DOCUMENT_H

#include "IncludeParser.h"

#include "lsp/CompilationDatabase.h"
#include "lsp/SourceMgrUtils.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/TextDocument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ozmet::server {

// What a parse needs besides the text: the database that gives the include
// directories, the folder that relative include directories are taken
// from, and how included files are found and read. The caller keeps all
// three alive for the call.
struct ParseSettings {
  const ozmet::lsp::CompilationDatabase &database;
  trelk::StringRef workingDirectory;
  const tools::FileSystem &files;
};

// One open document. Ranges and positions here count as the library does:
// lines end at line feeds, columns count bytes.
struct Document {
  // The document's URI exactly as the client sent it, echoed back in
  // every answer about it.
  std::string uri;
  // The file's absolute path in normal form, by which the document is
  // known.
  std::string path;
  // Whether the file is one of the server's database files: its text is
  // loaded as a database (see DatabaseLoads.h), not parsed for includes.
  bool isDatabase = false;
  // The client's text, its version and its line index, through which
  // positions convert as the client counts them.
  trelk::lsp::TextDocument textDocument;
  // Buffer 1 is a copy of the client's text, named `path`; the files it
  // includes, read from disk, follow.
  std::unique_ptr<trelk::SourceMgr> sourceMgr;
  // The files the text includes directly, in buffer order.
  std::vector<ozmet::lsp::SourceMgrInclude> includes;
  // One per include that was not found, closes a cycle or reached a bound.
  std::vector<trelk::lsp::Diagnostic> diagnostics;
  // One record per buffer, in buffer order: its names and the end of its
  // includes.
  std::vector<tools::ParsedBuffer> buffers;
  // For each buffer (at id - 1), the first buffer of the same file: itself,
  // or an earlier one when the file is included twice.
  std::vector<unsigned> firstBufferOfFile;
  // The buffers that buffer 1 includes, directly or through others, one
  // per file (the first of it), in include order.
  std::vector<unsigned> filesIncludedByMain;

  // The client's text; valid while the document is not parsed again.
  trelk::StringRef text() const { return sourceMgr->buffer(1).text(); }
  // The text and names of buffer `bufferId` (1 to the buffer count).
  trelk::StringRef text(unsigned bufferId) const {
    return sourceMgr->buffer(bufferId).text();
  }
  const tools::SourceNames &names(unsigned bufferId) const {
    return *buffers[bufferId - 1].names;
  }
  // The lines of buffer `bufferId`'s text: textDocument's for buffer 1, else
  // one made on first use and kept until the next parse (so two threads
  // must not call it at once, const as it is).
  const trelk::lsp::LineIndex &lineIndexOf(unsigned bufferId) const;

private:
  mutable std::vector<std::unique_ptr<trelk::lsp::LineIndex>> includedLineIndexes_;
  friend void parseDocument(Document &, const ParseSettings &);
};

// Replaces `document`'s parse by one of its client's text: a new source
// manager, its includes and its diagnostics. `document.path` must be set.
// A database document is not parsed: it gets a source manager of its text
// only.
void parseDocument(Document &document, const ParseSettings &settings);

// The diagnostics for the problems that tools::loadIncludedFiles found in
// `sourceMgr`, in their order, each an error. A problem in the main file
// (buffer 1) lies on the directive's quoted name and says the problem's
// message; a problem in an included file lies on the quoted name of the
// main file's directive that led there and says the whole problem line
// (tools::problemLine), which names the file and the place.
std::vector<trelk::lsp::Diagnostic>
diagnosticsForProblems(const trelk::SourceMgr &sourceMgr,
                       const std::vector<tools::IncludeProblem> &problems);

// The open documents, each known by its path.
class Documents {
public:
  // The document of the file at `path` (normal form), or null. Valid until
  // that document is closed.
  Document *find(trelk::StringRef path);
  const Document *find(trelk::StringRef path) const;
  // Opens (or replaces) the document at `document.path`.
  Document &open(Document document);
  // Closes the document at `path`; nothing happens when none is open.
  void close(trelk::StringRef path);

  // The URI to send for `file`: the client's own URI text when it opened
  // the file, else the URI that `file` holds.
  std::string uriFor(const trelk::lsp::URIForFile &file) const;

  // Calls `visit` on every open document, in path order.
  void forEach(const std::function<void(Document &)> &visit);
  void forEach(const std::function<void(const Document &)> &visit) const;

private:
  std::map<std::string, Document, std::less<>> byPath_;
};

} // namespace ozmet::server

#endif // OZMET_SERVER_DOCUMENT_H
