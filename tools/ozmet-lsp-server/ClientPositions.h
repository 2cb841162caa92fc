// Positions as the client counts them, converted to and from the library's
// count (lines end at line feeds, columns count bytes) in this one place, so
// that no handler ever sees a client's column.
#ifndef OZMET_SERVER_CLIENTPOSITIONS_H
#define OZMET_SERVER_CLIENTPOSITIONS_H

#include "Document.h"
#include "Handlers.h"

#include "trelk/ArrayRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"

#include <cstddef>
#include <optional>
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

// A place that an answer names, as the client counts it in that file.
trelk::lsp::Location locationToClient(const FilePlace &place,
                                      trelk::lsp::PositionEncoding encoding);

// What applyContentChanges gives: the text after every change, or, when
// one of them cannot be made, no text and `problem`, a short phrase saying
// why ("content change 2 ends before it starts").
struct ChangedText {
  std::optional<std::string> text;
  std::string problem;
};

// `document`'s text after `changes`, applied in order, each range counted
// by the client in the text that the changes before it made; `document`
// itself is left alone. Positions clamp as offsetFromClient says (a
// character past its line's end, a line past the text). All or nothing: a
// change whose range, once clamped, ends before it starts is malformed, and
// then no change applies and the text is absent; so is it when indexing a
// text so far runs out of memory. (A change that is no record of a change,
// without a text or with a "range" that is no range, as
// tools::contentChangeFromJson reads it, is malformed too: the server drops
// its whole didChange before calling this.) Cost: a run of changes that each lie on
// lines above all the ones before (as editors send several cursors' edits)
// or each start on a line below where all the ones before ended (as a
// formatter sends its edits) shares the document's line index and is made
// in one pass over the text; a change on a line an earlier one touched
// ends the run, and makes a new index of the text so far (a pass over it)
// unless it lies above all of them. `changes` is only read during the call.
ChangedText
applyContentChanges(const Document &document,
                    trelk::ArrayRef<trelk::lsp::TextDocumentContentChangeEvent> changes,
                    trelk::lsp::PositionEncoding encoding);

} // namespace ozmet::server

#endif // OZMET_SERVER_CLIENTPOSITIONS_H
