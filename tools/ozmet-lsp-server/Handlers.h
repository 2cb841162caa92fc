// What the server answers, as plain functions of an open document and a
// place in its text. They read only what they are given, write nothing, and
// give records whose ranges count as the library does (lines end at line
// feeds, columns count bytes); converting them for the client happens in
// the server, where the negotiated encoding is known.
#ifndef OZMET_SERVER_HANDLERS_H
#define OZMET_SERVER_HANDLERS_H

#include "DatabaseLoads.h"
#include "Document.h"

#include "IncludeParser.h"

#include "trelk/ArrayRef.h"
#include "trelk/StringRef.h"

#include "trelk/lsp/Protocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::server {

// A range of a file that an answer names, as byte offsets into the text
// that `lineIndex` describes (the document's own, or an included file's),
// to be converted for the client through that index. `lineIndex` belongs
// to an open document and is valid while it is not parsed again.
struct FilePlace {
  std::string uri;
  const trelk::lsp::LineIndex *lineIndex = nullptr;
  std::size_t start = 0;
  std::size_t end = 0;
};

// One link per file the document includes directly: the quoted name's
// range and the file's URI (the client's own when it has the file open).
std::vector<trelk::lsp::DocumentLink> documentLinks(const Document &document,
                                                    const Documents &documents);

// The hover at byte `offset` of the document's text (at most its size):
//  - on an include's quoted name, the file name and path, the way
//    SourceMgrInclude::buildHover words them, in markdown when `markdown`
//    is set, else as plain text, over the quoted name;
//  - on a name that names a declaration (see nameTargetAt), over the
//    name: the winning declaration's line, as a code block in markdown,
//    then its doc comment (extractSourceDocComment in the declaration's
//    own buffer, each line without the one blank after its slashes), then
//    the file it is in (as buildHover words it in markdown, its path in
//    plain text), the three apart by a blank line;
//  - on the `stem` of `stem.name`, the first such file's hover, as on a
//    quoted name;
//  - on any other token on a line with a doc comment above it, that
//    comment as plain text, over the token (UTF-8 letters are part of a
//    token);
//  - else absent.
std::optional<trelk::lsp::Hover> hover(const Document &document,
                                       std::size_t offset, bool markdown);

// Where a definition request is sent: `origin` is the name at the request
// (byte positions of the document's text), `target` the declaration's
// line or the file's start, `selection` its name.
struct DefinitionLink {
  trelk::lsp::Range origin;
  FilePlace target;
  FilePlace selection;
};

// At byte `offset`: on an include's quoted name, the included file's
// start; on a declaration, itself; on a use, every candidate declaration,
// the winner first; on the `stem` of `stem.name`, each included file of
// that stem. Empty elsewhere.
std::vector<DefinitionLink> definition(const Document &document, const Documents &documents,
                                       std::size_t offset);

// The document's declarations, in text order, with byte positions: kind
// function for one with a parameter list, variable otherwise; the range
// its line, the selection its name, the detail the first line of its doc
// comment.
std::vector<trelk::lsp::DocumentSymbol> documentSymbols(const Document &document);

struct SymbolMatch {
  std::string name;
  trelk::lsp::SymbolKind kind = trelk::lsp::SymbolKind::variable;
  // The file name of the file that declares it.
  std::string containerName;
  FilePlace place;
};

// The declarations of every open document and of the files they include
// (each file once) whose names match `query` (tools::fuzzyMatchScore),
// best first (then in the order met), at most `maxMatches`. The cost is a
// pass over the names of every file, and a partial sort of the matches.
std::vector<SymbolMatch> workspaceSymbols(const Documents &documents, trelk::StringRef query,
                                          std::size_t maxMatches);

// On a name at byte `offset` that names a declaration: every use, in the
// open documents and the files they include (each file once), whose
// winning candidate is that declaration, in the order met (the document's
// own file first), and the declaration itself first when
// `includeDeclaration`. Empty elsewhere.
std::vector<FilePlace> references(const Document &document, const Documents &documents,
                                  std::size_t offset, bool includeDeclaration);

// What completion lists, and how far it reads.
struct CompletionSettings {
  // The document's include directories, a relative one taken from
  // `workingDirectory`.
  trelk::ArrayRef<std::string> includeDirectories;
  trelk::StringRef workingDirectory;
  const tools::FileSystem &files;
  // At most this many items, and at most `maxFolderEntries` entries read
  // from each folder listed (by a lister that reads at each call; one that
  // keeps listings has a bound of its own); the list is incomplete when a
  // bound stopped it.
  std::size_t maxItems = 1000;
  std::size_t maxFolderEntries = 10000;
};

// The completion at byte `offset`, with byte positions:
//  - inside the quotes of a directive (its closing quote typed yet or
//    not), the files and folders that the name typed so far can still
//    become, from the document's folder and then each include directory:
//    a name found in an earlier folder hides the same name in a later one,
//    and has that folder (the document's or the include directory) as its
//    detail; folders end in '/'; each item's text edit replaces the typed
//    name, which is also its filter text;
//  - after `stem.`, the names declared in the included files of that stem;
//  - elsewhere, the names visible there: the parameters of the line's
//    declaration, the declarations of the document and of its included
//    files (a name once, as lookup would find it), and `stem.` for each
//    included file;
// names with the first line of their doc comment as detail, those that
// the word before the cursor matches (tools::fuzzyMatchScore), in order of
// their labels.
trelk::lsp::CompletionList completion(const Document &document, std::size_t offset,
                                      const CompletionSettings &settings);

// In a database file open in the editor, whose filepath values at the
// text's current version are `entries` (in file order): a link on each
// filepath value to its file (when it is absolute), and on each include
// directory written in an includes value to that folder (a relative one
// taken from `rootDirectory`).
std::vector<trelk::lsp::DocumentLink>
databaseLinks(const Document &document, trelk::ArrayRef<DatabaseEntryPlace> entries,
              trelk::StringRef rootDirectory);

// In such a file, on a filepath value at byte `offset`: the path and the
// include directories that the database gives it (a duplicate's are the
// first registration's), as plain text, over the value. Absent elsewhere.
std::optional<trelk::lsp::Hover> databaseHover(const Document &document,
                                               trelk::ArrayRef<DatabaseEntryPlace> entries,
                                               std::size_t offset);

} // namespace ozmet::server

#endif // OZMET_SERVER_HANDLERS_H
