// ozmet::openInputFile: reads a whole file into a TextBuffer.
#ifndef OZMET_INPUTFILE_H
#define OZMET_INPUTFILE_H

#include "ozmet/OZMETSupportExport.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ozmet {

// The most bytes openInputFile reads: 2 GiB. A file that is larger, or a
// /proc file that gives more, is refused rather than read, so that no input
// can make the reader's memory grow without bound.
inline constexpr std::size_t kDefaultMaxInputFileBytes = std::size_t(1) << 31;

// Reads the file at `path` whole and returns a buffer that owns its bytes
// and is named `path`. Only a regular file is read: in one read of its known
// size, or, for a file whose size the system reports as 0 (such as a /proc
// file), until its end. Everything else is refused, so that no open blocks
// and no read waits for good: a pipe or FIFO (whose writer may hold it open
// and write nothing, or never come), a directory, a device, a socket. At
// most `maxBytes` bytes are read: a regular file that is larger is refused
// before anything is read, and one that reports no size as soon as it gives
// more.
//
// On failure returns null and, when `errorMessage` is not null, stores a
// reason that names the path and what went wrong, such as
//   "cannot open '/p/db.yaml': No such file or directory"
//   "cannot open '/p/db.yaml': a pipe or FIFO, not a regular file"
//   "cannot open '/dev/zero': not a regular file"
//   "cannot open '/p/db.yaml': file too large (more than 2147483648 bytes)"
//   "cannot read '/p/db.yaml': Cannot allocate memory"
// (the last when the bytes cannot be allocated). The path is quoted as
// trelk::appendQuoted quotes it.
//
// Never throws; may be called from several threads at once.
OZMET_SUPPORT_EXPORT std::unique_ptr<trelk::TextBuffer>
openInputFileWithLimit(trelk::StringRef path, std::size_t maxBytes,
                       std::string *errorMessage) noexcept;

// openInputFileWithLimit with the default bound, kDefaultMaxInputFileBytes.
OZMET_SUPPORT_EXPORT std::unique_ptr<trelk::TextBuffer>
openInputFile(trelk::StringRef path, std::string *errorMessage) noexcept;

} // namespace ozmet

#endif // OZMET_INPUTFILE_H
