#include "ozmet/InputFile.h"

#include "trelk/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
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

// Closes the descriptor on every way out.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const noexcept { return fd_; }

private:
  int fd_;
};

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

// Reads to the end of `fd` into `text`, keeping at most `maxBytes` bytes
// (`expected` must not exceed it). The first `expected` bytes are read
// straight into place; any bytes past them (a file that grew, or one such
// as a /proc file that reports no size) go through a chunk, so the common
// case of a file of unchanged size costs one read of the whole file and
// one read of nothing. Throws std::bad_alloc when `text` cannot grow.
ReadResult readToEnd(int fd, std::size_t expected, std::size_t maxBytes,
                     std::string &text) {
  text.resize(expected);
  std::size_t total = 0;
  while (total < expected) {
    const ssize_t got = ::read(fd, &text[total], expected - total);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return {errno, false};
    }
    if (got == 0) {
      // The file shrank since fstat.
      text.resize(total);
      return {};
    }
    total += static_cast<std::size_t>(got);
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
    text.append(chunk, size);
  }
}

std::string tooLargeReason(std::size_t maxBytes) {
  return "file too large (more than " + std::to_string(maxBytes) + " bytes)";
}

} // namespace

std::unique_ptr<trelk::TextBuffer>
openInputFileWithLimit(StringRef path, std::size_t maxBytes,
                       std::string *errorMessage) noexcept {
  try {
    // open() takes a C string: a NUL inside the path would silently cut it
    // short and name another file.
    if (path.find('\0') != StringRef::npos)
      return fail(errorMessage, "open", path, systemReason(EINVAL));
    const std::string cPath = path.str();

    // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting
    // for one; blocking reads are restored below once the file is known to
    // be a pipe.
    int rawFd;
    do {
      rawFd = ::open(cPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (rawFd < 0 && errno == EINTR);
    if (rawFd < 0)
      return fail(errorMessage, "open", path, systemReason(errno));
    const FileDescriptor fd(rawFd);

    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
      return fail(errorMessage, "open", path, systemReason(errno));

    std::string text;
    std::size_t expected = 0;
    maxBytes = std::min(maxBytes, text.max_size());
    if (S_ISDIR(info.st_mode))
      return fail(errorMessage, "open", path, systemReason(EISDIR));
    if (S_ISFIFO(info.st_mode)) {
      const int flags = ::fcntl(fd.get(), F_GETFL);
      if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fail(errorMessage, "open", path, systemReason(errno));
    } else if (S_ISREG(info.st_mode)) {
      if (info.st_size < 0 ||
          static_cast<unsigned long long>(info.st_size) > maxBytes)
        return fail(errorMessage, "open", path, tooLargeReason(maxBytes));
      expected = static_cast<std::size_t>(info.st_size);
    } else {
      // A device or socket can block or never end.
      return fail(errorMessage, "open", path, "not a regular file or pipe");
    }

    const ReadResult result = readToEnd(fd.get(), expected, maxBytes, text);
    if (result.tooLarge)
      return fail(errorMessage, "open", path, tooLargeReason(maxBytes));
    if (result.error != 0)
      return fail(errorMessage, "read", path, systemReason(result.error));
    return trelk::TextBuffer::fromString(std::move(text), path.str());
  } catch (const std::bad_alloc &) {
    return fail(errorMessage, "read", path, "Cannot allocate memory");
  }
}

std::unique_ptr<trelk::TextBuffer>
openInputFile(StringRef path, std::string *errorMessage) noexcept {
  return openInputFileWithLimit(path, kDefaultMaxInputFileBytes, errorMessage);
}

} // namespace ozmet
