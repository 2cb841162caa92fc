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

// A file opened as openInputFile opens one, for a reader that takes its
// bytes a piece at a time into a buffer of its own (and may read them
// again), so that the whole file need not be in memory at once. Each
// failure stores through `errorMessage`, when it is not null, the reason
// openInputFile would give. Not for use from several threads at once;
// nothing throws.
class InputFile {
public:
  // The file at `path`, refused as openInputFileWithLimit refuses it (a
  // file that is not regular, or larger than `maxBytes`); null on failure.
  OZMET_SUPPORT_EXPORT static std::unique_ptr<InputFile>
  open(trelk::StringRef path, std::size_t maxBytes,
       std::string *errorMessage) noexcept;
  OZMET_SUPPORT_EXPORT ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // Copies the next bytes, at most `size` of them, to `into` and stores
  // how many in `got`: 0 at the file's end. False when the read fails or
  // the bytes read since the last rewind pass the bound (a file that grew).
  OZMET_SUPPORT_EXPORT bool read(char *into, std::size_t size,
                                 std::size_t &got,
                                 std::string *errorMessage) noexcept;
  // Makes the next read start at the file's first byte again.
  OZMET_SUPPORT_EXPORT bool rewind(std::string *errorMessage) noexcept;
  // The whole file from its first byte, as openInputFile gives it; the
  // next read starts at its end.
  OZMET_SUPPORT_EXPORT std::unique_ptr<trelk::TextBuffer>
  readWhole(std::string *errorMessage) noexcept;

private:
  InputFile(int fd, std::string path, std::size_t size,
            std::size_t maxBytes) noexcept;
  // read(), throwing std::bad_alloc when its reason cannot be written.
  bool readPiece(char *into, std::size_t size, std::size_t &got,
                 std::string *errorMessage);

  int fd_;
  std::string path_;
  std::size_t size_; // as the system reported it when the file was opened
  std::size_t maxBytes_;
  std::size_t readSinceRewind_ = 0;
};

} // namespace ozmet

#endif // OZMET_INPUTFILE_H
