#include "ozmet/InputFile.h"

#include "trelk/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmet {
namespace {

using trelk::StringRef;

// Stores "cannot ACTION 'PATH': REASON" through `errorMessage` and returns
// null. Should the message itself not fit in memory, it is left empty.
std::unique_ptr<trelk::TextBuffer> fail(std::string *errorMessage,
                                        const char *action, StringRef path,
                                        StringRef reason) noexcept {
  if (errorMessage) {
    try {
      *errorMessage = std::string("cannot ") + action + ' ';
      trelk::appendQuoted(*errorMessage, path);
      *errorMessage += ": ";
      errorMessage->append(reason.data(), reason.size());
    } catch (const std::bad_alloc &) {
      errorMessage->clear();
    }
  }
  return nullptr;
}

std::string systemReason(int error) {
  return std::generic_category().message(error);
}

// What a read that stopped short gives back: nothing wrong, the errno of a
// failed read, or the bound reached.
struct ReadResult {
  int error = 0;
  bool tooLarge = false;
};

// A file's bytes and the NUL after them, in one heap block that read()
// fills without its being cleared first.
class FileBytes {
public:
  FileBytes() { reserve(0); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // Where the next bytes go; capacity() - size() of them fit.
  char *end() noexcept { return bytes_.get() + size_; }
  // Counts `count` more bytes, written at end(), as the file's.
  void grow(std::size_t count) noexcept { size_ += count; }

  // Makes room for `capacity` bytes in all. Throws std::bad_alloc.
  void reserve(std::size_t capacity) {
    if (bytes_ && capacity <= capacity_)
      return;
    std::unique_ptr<char[]> grown(new char[capacity + 1]);
    if (size_ != 0)
      std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = capacity;
  }

  // Ends the bytes with their NUL and hands over the block.
  std::unique_ptr<char[]> release() noexcept {
    bytes_[size_] = '\0';
    return std::move(bytes_);
  }

private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Holds the block, as a base initialised before TextBuffer, so that
// TextBuffer records the address of bytes that already sit where they stay.
struct OwnedBytes {
  std::unique_ptr<char[]> bytes;
};

class FileTextBuffer final : private OwnedBytes, public trelk::TextBuffer {
public:
  // `bytes` holds `size` bytes and the NUL after them.
  FileTextBuffer(std::unique_ptr<char[]> bytes, std::size_t size,
                 std::string name)
      : OwnedBytes{std::move(bytes)},
        TextBuffer(OwnedBytes::bytes.get(), size), name_(std::move(name)) {}
  StringRef name() const override { return name_; }

private:
  std::string name_;
};

// Reads to the end of `fd` into `text`, keeping at most `maxBytes` bytes
// (`expected` must not exceed it). The first `expected` bytes are read
// straight into place; any bytes past them (a file that grew, or one such
// as a /proc file that reports no size) go through a chunk, so the common
// case of a file of unchanged size costs one read of the whole file and
// one read of nothing. Throws std::bad_alloc when `text` cannot grow.
ReadResult readToEnd(int fd, std::size_t expected, std::size_t maxBytes,
                     FileBytes &text) {
  text.reserve(expected);
  while (text.size() < expected) {
    const ssize_t got = ::read(fd, text.end(), expected - text.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return {errno, false};
    }
    if (got == 0)
      return {}; // The file shrank since fstat.
    text.grow(static_cast<std::size_t>(got));
  }
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return {errno, false};
    }
    if (got == 0)
      return {};
    const auto size = static_cast<std::size_t>(got);
    if (size > maxBytes - text.size())
      return {0, true};
    // Doubling, but never past the bound: a stream that stops at the bound
    // is held in one block of that size at most.
    if (size > text.capacity() - text.size())
      text.reserve(std::min(maxBytes, std::max(text.size() + size,
                                               2 * text.capacity())));
    std::memcpy(text.end(), chunk, size);
    text.grow(size);
  }
}

std::string tooLargeReason(std::size_t maxBytes) {
  return "file too large (more than " + std::to_string(maxBytes) + " bytes)";
}

} // namespace

InputFile::InputFile(int fd, std::string path, std::size_t size,
                     std::size_t maxBytes) noexcept
    : fd_(fd), path_(std::move(path)), size_(size), maxBytes_(maxBytes) {}

InputFile::~InputFile() { ::close(fd_); }

std::unique_ptr<InputFile> InputFile::open(StringRef path,
                                           std::size_t maxBytes,
                                           std::string *errorMessage) noexcept {
  try {
    // open() takes a C string: a NUL inside the path would silently cut it
    // short and name another file.
    if (path.find('\0') != StringRef::npos) {
      fail(errorMessage, "open", path, systemReason(EINVAL));
      return nullptr;
    }
    std::string cPath = path.str();

    // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting
    // for one; the FIFO is then refused.
    int rawFd;
    do {
      rawFd = ::open(cPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (rawFd < 0 && errno == EINTR);
    if (rawFd < 0) {
      fail(errorMessage, "open", path, systemReason(errno));
      return nullptr;
    }
    std::unique_ptr<InputFile> file(
        new (std::nothrow) InputFile(rawFd, std::move(cPath), 0, 0));
    if (!file) {
      ::close(rawFd);
      fail(errorMessage, "read", path, "Cannot allocate memory");
      return nullptr;
    }

    struct stat info;
    if (::fstat(rawFd, &info) != 0) {
      fail(errorMessage, "open", path, systemReason(errno));
      return nullptr;
    }
    // One byte of the block that readWhole fills is the NUL.
    maxBytes = std::min(maxBytes, std::size_t(PTRDIFF_MAX) - 1);
    if (S_ISDIR(info.st_mode)) {
      fail(errorMessage, "open", path, systemReason(EISDIR));
      return nullptr;
    }
    // A pipe's writer, a device or a socket can keep a read waiting for
    // good, and no bound on the wait suits every caller (a server reading
    // on its only thread least of all).
    if (S_ISFIFO(info.st_mode)) {
      fail(errorMessage, "open", path, "a pipe or FIFO, not a regular file");
      return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
      fail(errorMessage, "open", path, "not a regular file");
      return nullptr;
    }
    if (info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > maxBytes) {
      fail(errorMessage, "open", path, tooLargeReason(maxBytes));
      return nullptr;
    }
    file->size_ = static_cast<std::size_t>(info.st_size);
    file->maxBytes_ = maxBytes;
    return file;
  } catch (const std::bad_alloc &) {
    fail(errorMessage, "read", path, "Cannot allocate memory");
    return nullptr;
  }
}

bool InputFile::read(char *into, std::size_t size, std::size_t &got,
                     std::string *errorMessage) noexcept {
  try {
    return readPiece(into, size, got, errorMessage);
  } catch (const std::bad_alloc &) {
    // Only the reason could not be written.
    if (errorMessage)
      errorMessage->clear();
    return false;
  }
}

bool InputFile::readPiece(char *into, std::size_t size, std::size_t &got,
                          std::string *errorMessage) {
  got = 0;
  ssize_t count;
  do
    count = ::read(fd_, into, size);
  while (count < 0 && errno == EINTR);
  if (count < 0) {
    const int error = errno;
    fail(errorMessage, "read", path_, systemReason(error));
    return false;
  }
  readSinceRewind_ += static_cast<std::size_t>(count);
  if (readSinceRewind_ > maxBytes_) {
    fail(errorMessage, "open", path_, tooLargeReason(maxBytes_));
    return false;
  }
  got = static_cast<std::size_t>(count);
  return true;
}

bool InputFile::rewind(std::string *errorMessage) noexcept {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    const int error = errno;
    try {
      fail(errorMessage, "read", path_, systemReason(error));
    } catch (const std::bad_alloc &) {
      if (errorMessage)
        errorMessage->clear();
    }
    return false;
  }
  readSinceRewind_ = 0;
  return true;
}

std::unique_ptr<trelk::TextBuffer>
InputFile::readWhole(std::string *errorMessage) noexcept {
  try {
    if (!rewind(errorMessage))
      return nullptr;
    FileBytes text;
    const ReadResult result = readToEnd(fd_, size_, maxBytes_, text);
    readSinceRewind_ = text.size();
    if (result.tooLarge)
      return fail(errorMessage, "open", path_, tooLargeReason(maxBytes_));
    if (result.error != 0)
      return fail(errorMessage, "read", path_, systemReason(result.error));
    const std::size_t size = text.size();
    return std::make_unique<FileTextBuffer>(text.release(), size, path_);
  } catch (const std::bad_alloc &) {
    return fail(errorMessage, "read", path_, "Cannot allocate memory");
  }
}

std::unique_ptr<trelk::TextBuffer>
openInputFileWithLimit(StringRef path, std::size_t maxBytes,
                       std::string *errorMessage) noexcept {
  const std::unique_ptr<InputFile> file =
      InputFile::open(path, maxBytes, errorMessage);
  return file ? file->readWhole(errorMessage) : nullptr;
}

std::unique_ptr<trelk::TextBuffer>
openInputFile(StringRef path, std::string *errorMessage) noexcept {
  return openInputFileWithLimit(path, kDefaultMaxInputFileBytes, errorMessage);
}

} // namespace ozmet
