// Positions as the client counts them, converted to and from the library's
// count (lines end at line feeds, columns count bytes) in this one place, so
// that no handler ever sees a client's column.
#ifndef OZMET_SERVER_CLIENTPOSITIONS_H
#define OZMET_SERVER_CLIENTPOSITIONS_H

#include "Document.h"

#include "trelk/ArrayRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"

#include <cstddef>
#include <string>

namespace ozmet::server {

// The byte offset in `document`'s text of the client's `position`, clamped
// as the protocol says (see trelk::lsp::LineIndex::offset).
std::size_t offsetFromClient(const Document &document,
                             const trelk::lsp::Position &position,
                             trelk::lsp::PositionEncoding encoding);

// `range`, counted as the library counts in `document`'s text, as the
// client counts it.
trelk::lsp::Range rangeToClient(const Document &document,
                                const trelk::lsp::Range &range,
                                trelk::lsp::PositionEncoding encoding);

// `document`'s text after `changes`, applied in order, each range counted
// by the client in the text that the changes before it made. A range whose
// end comes before its start inserts at its start. Changes that each lie
// above the ones before them (as editors send several cursors' edits)
// share the document's line index; any other makes a new index of the
// text so far, a pass over it.
std::string
applyContentChanges(const Document &document,
                    trelk::ArrayRef<trelk::lsp::TextDocumentContentChangeEvent> changes,
                    trelk::lsp::PositionEncoding encoding);

} // namespace ozmet::server

#endif // OZMET_SERVER_CLIENTPOSITIONS_H
