// The bytes both programs let an identifier-like token hold besides letters,
// digits and '_'.
#ifndef OZMET_TOOLS_TOKENBYTES_H
#define OZMET_TOOLS_TOKENBYTES_H

#include "trelk/StringRef.h"

namespace ozmet::tools {

// Every byte of a UTF-8 sequence, 0x80 to 0xFF: passed among the extra token
// bytes of the source-location utilities, an identifier in any script stays
// whole and no token ends inside a character. The view is of static storage.
trelk::StringRef utf8TokenBytes() noexcept;

} // namespace ozmet::tools

#endif // OZMET_TOOLS_TOKENBYTES_H
