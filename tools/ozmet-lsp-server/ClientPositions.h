// Positions as the client counts them, converted to and from the library's
// count (lines end at line feeds, columns count bytes) in this one place, so
// that no handler ever sees a client's column.
#ifndef OZMET_SERVER_CLIENTPOSITIONS_H
#define OZMET_SERVER_CLIENTPOSITIONS_H

#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"

#include <cstddef>
#include <string>

namespace ozmet::server {

enum class PositionEncoding { utf8, utf16, utf32 };

// The protocol's name: "utf-8", "utf-16" or "utf-32".
const char *positionEncodingName(PositionEncoding encoding);

// The byte offset in `text` of the client's `position`, clamped as the
// protocol says: a character past its line's end means the line's end, a
// line past the last means the end of the text.
std::size_t offsetFromClient(trelk::StringRef text,
                             const trelk::lsp::Position &position,
                             PositionEncoding encoding);

// `range`, counted as the library counts in `text`, as the client counts.
trelk::lsp::Range rangeToClient(trelk::StringRef text,
                                const trelk::lsp::Range &range,
                                PositionEncoding encoding);

// Applies `change`, whose range the client counted, to `text`. A range
// whose end comes before its start replaces nothing at its start.
void applyContentChange(std::string &text,
                        const trelk::lsp::TextDocumentContentChangeEvent &change,
                        PositionEncoding encoding);

} // namespace ozmet::server

#endif // OZMET_SERVER_CLIENTPOSITIONS_H
