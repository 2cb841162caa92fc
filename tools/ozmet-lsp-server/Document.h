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
#include <optional>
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
  // Rises whenever what `files` gives or the database may have changed: a
  // document's directives worked out at another generation are worked out
  // again.
  std::uint64_t generation = 0;
};

// What one include directive of a document's text gives, the same on any
// line of that text while the files and the database stay: worked out once
// per name, by a parse of the directive alone.
struct DirectiveOutcome {
  // The parse: buffer 1 the directive's line, named by the document's
  // path, then the files it brought in, kept across edits.
  trelk::SourceMgr parse;
  // The file the directive includes, when it was entered.
  std::optional<trelk::lsp::URIForFile> file;
  // Its diagnostics' messages, in order.
  std::vector<std::string> messages;
  // The bytes of the files brought in.
  std::size_t bytes = 0;
  // The parse's record of each of its buffers.
  std::vector<tools::ParsedBuffer> buffers;
  // Whether a message depends on what the parse loaded before the
  // directive (a bound on bytes or files), so that it is not the same on
  // every line.
  bool dependsOnPlace = false;
};

// An include directive of a document's text, on line `line` (from 0), its
// quoted name from byte column `quote` up to `end`, just past the closing
// quote, and what it gives.
struct Directive {
  // The byte offset of the opening quote in the text.
  std::size_t quoteOffset = 0;
  std::int32_t line = 0;
  std::int32_t quote = 0;
  std::int32_t end = 0;
  std::shared_ptr<const DirectiveOutcome> outcome;
};

struct TextEdit;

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
  // Buffer 1 is a view of the client's text (textDocument's, no copy),
  // named `path`; the files it includes follow, each included where its
  // directive is, sharing the buffers of the directive's outcome. Made by
  // sourceManager() when first asked for after a parse by directive, at
  // once by a parse of the whole text; reset by every parse. An edit
  // keeps it (see spliceSourceManager): buffer 1 is replaced by a view of
  // the new text, the include locations after the edit moved with their
  // bytes, and the buffers of the directives it broke by those of the
  // directives it made, so that the first request after a keystroke costs
  // no rebuild of one buffer per include. Every change of the text must be followed by editDocument or
  // parseDocument (a change that textDocument refused, which may move the
  // text, is caught by sourceManager()).
  mutable std::unique_ptr<trelk::SourceMgr> sourceMgr;
  // The files the text includes directly, in buffer order.
  std::vector<ozmet::lsp::SourceMgrInclude> includes;
  // One per include that was not found, closes a cycle or reached a bound.
  std::vector<trelk::lsp::Diagnostic> diagnostics;
  // The include directives of the text, in order, when the parse was made
  // of them (empty, and `byDirective` false, after a parse of the whole
  // text at once); what each name gives, and the generation of the
  // settings that gave it.
  std::vector<Directive> directives;
  std::map<std::string, std::shared_ptr<const DirectiveOutcome>, std::less<>> outcomes;
  std::uint64_t outcomesGeneration = 0;
  bool byDirective = false;
  // One record per buffer, in buffer order: its names and the end of its
  // includes. Made with the source manager (see sourceManager()); buffer
  // 1's names after a parse by directive when names(1) first asks.
  mutable std::vector<tools::ParsedBuffer> buffers;
  // For each buffer (at id - 1), the first buffer of the same file: itself,
  // or an earlier one when the file is included twice.
  mutable std::vector<unsigned> firstBufferOfFile;
  // The buffers that buffer 1 includes, directly or through others, one
  // per file (the first of it), in include order.
  mutable std::vector<unsigned> filesIncludedByMain;

  // The client's text; valid until it changes.
  trelk::StringRef text() const { return textDocument.text(); }
  // The text and names of buffer `bufferId` (1 to the buffer count), once
  // the source manager is made.
  trelk::StringRef text(unsigned bufferId) const {
    return sourceManager().buffer(bufferId).text();
  }
  const tools::SourceNames &names(unsigned bufferId) const;
  // The lines of buffer `bufferId`'s text: textDocument's for buffer 1, else
  // one made on first use and kept until the next parse (so two threads
  // must not call it at once, const as it is).
  const trelk::lsp::LineIndex &lineIndexOf(unsigned bufferId) const;
  // The source manager of the last parse with `buffers`,
  // `firstBufferOfFile` and `filesIncludedByMain`, made now if they were
  // not yet; valid while the document is not parsed again. Requests other
  // than documentLink need them made first. Nothing throws but
  // std::bad_alloc.
  const trelk::SourceMgr &sourceManager() const;

private:
  // Fills firstBufferOfFile and filesIncludedByMain for `made`, whose
  // buffers `buffers` describes.
  void indexFiles(const trelk::SourceMgr &made) const;
  // After `edit`, which replaced the directives whose buffers were the
  // `count` from id `firstId` by the `madeCount` from index
  // `firstDirective` of `directives`: buffer 1 replaced by the new text,
  // those buffers by the new directives' (the others kept, their include
  // locations moved with the text), and the records of buffers made to
  // match. Costs O(buffers) steps of a few instructions, however long the
  // text. False, the source manager to be made again, when it cannot be
  // changed so.
  bool spliceSourceManager(const TextEdit &edit, unsigned firstId, unsigned count,
                           std::size_t firstDirective, std::size_t madeCount);

  mutable std::vector<std::unique_ptr<trelk::lsp::LineIndex>> includedLineIndexes_;
  // Buffer 1's names once a request read them, then kept up to date by
  // each edit (see editDocument).
  mutable std::shared_ptr<tools::SourceNames> mainNames_;
  friend void parseWhole(Document &, const ParseSettings &);
  friend void parseDocument(Document &, const ParseSettings &);
  friend void editDocument(Document &, const TextEdit &, const ParseSettings &);
};

// Replaces `document`'s parse by one of its client's text: its includes,
// its diagnostics, a source manager to be made. `document.path` must be
// set. Each directive's name is worked out once (reused from the
// document's outcomes while the settings' generation stays) and its files'
// buffers shared; a text whose directives together pass a bound of the
// parse is parsed whole, as tools::loadIncludedFiles parses it. Either way
// the includes, diagnostics and buffers are what a parse of the whole text
// gives. A database document is not parsed: its source manager holds its
// text alone, without names.
void parseDocument(Document &document, const ParseSettings &settings);

// Replaces `document`'s parse by one of its text whole, by
// tools::loadIncludedFiles, every file read again: what parseDocument
// does when a bound is reached, and the slow version that its tests
// compare it with.
void parseWhole(Document &document, const ParseSettings &settings);

// Calls `visit` with the path of each file that the document's parse read
// (a file may come more than once). By directive, that is a look at the
// buffers of each name's outcome, not at every directive's.
void forEachIncludedFile(const Document &document,
                         const std::function<void(trelk::StringRef path)> &visit);

// One edit of the document's text: the bytes [start, end) of the text as
// it was replaced by `replacement`; `startLine` and `endLine` are the lines
// (from 0, ended by line feeds) of `start` and `end` in the text as it was,
// of `sizeBefore` bytes.
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  trelk::StringRef replacement;
  std::int32_t startLine = 0;
  std::int32_t endLine = 0;
  std::size_t sizeBefore = 0;
};

// `document`'s edit of the bytes [start, end) of its text by
// `replacement`, as editDocument takes it: made before the text changes.
TextEdit textEditOf(const Document &document, std::size_t start, std::size_t end,
                    trelk::StringRef replacement);

// As parseDocument, after the document's text changed by `edit` (made by
// textEditOf before the change): only the lines the edit touched are read
// again for directives, and for names when a request has read them (see
// tools::updateSourceNames); the others keep what they gave, moved by the
// lines and bytes the edit added or removed. Falls back to parseDocument
// when the document was not parsed by directive, or at another generation,
// or when the text is not what the edit makes. The same result as parseDocument either way.
void editDocument(Document &document, const TextEdit &edit, const ParseSettings &settings);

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
