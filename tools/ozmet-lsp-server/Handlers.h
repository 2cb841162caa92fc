// What the server answers, as plain functions of an open document and a
// place in its text. They read only what they are given, write nothing, and
// give records whose ranges count as the library does (lines end at line
// feeds, columns count bytes); converting them for the client happens in
// the server, where the negotiated encoding is known.
#ifndef OZMET_SERVER_HANDLERS_H
#define OZMET_SERVER_HANDLERS_H

#include "DatabaseLoads.h"
#include "Document.h"

#include "trelk/ArrayRef.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace ozmet::server {

// One link per file the document includes directly: the quoted name's
// range and the file's URI (the client's own when it has the file open).
std::vector<trelk::lsp::DocumentLink> documentLinks(const Document &document,
                                                    const Documents &documents);

// The hover at byte `offset` of the document's text (at most its size):
//  - on an include's quoted name, the file name and path, the way
//    SourceMgrInclude::buildHover words them, in markdown when `markdown`
//    is set, else as plain text, over the quoted name;
//  - on a token on a line with a doc comment above it, that comment as
//    plain text, over the token (UTF-8 letters are part of a token);
//  - else absent.
std::optional<trelk::lsp::Hover> hover(const Document &document,
                                       std::size_t offset, bool markdown);

// On an include's quoted name, at byte `offset`, the included file: its
// start, with the quoted name as the origin. Absent elsewhere.
std::optional<trelk::lsp::LocationLink> definition(const Document &document,
                                                   const Documents &documents,
                                                   std::size_t offset);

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
