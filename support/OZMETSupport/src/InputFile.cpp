#include "ozmet/InputFile.h"

#include "trelk/Format.h"

#include <cerrno>
#include <cstddef>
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

std::unique_ptr<trelk::TextBuffer> fail(std::string *errorMessage,
                                        const char *action, StringRef path,
                                        const std::string &reason) {
  if (errorMessage) {
    *errorMessage = std::string("cannot ") + action + ' ';
    trelk::appendQuoted(*errorMessage, path);
    *errorMessage += ": " + reason;
  }
  return nullptr;
}

std::string systemReason(int error) {
  return std::generic_category().message(error);
}

// Reads to the end of `fd` into `text`. The first `expected` bytes are read
// straight into place; any bytes past them (a file that grew, or one such as
// a /proc file that reports no size) go through a chunk, so the common
// case of a file of unchanged size costs one read of the whole file and one
// read of nothing. Returns 0 or the errno of the failed read.
int readToEnd(int fd, std::size_t expected, std::string &text) {
  text.resize(expected);
  std::size_t total = 0;
  while (total < expected) {
    const ssize_t got = ::read(fd, &text[total], expected - total);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0) {
      // The file shrank since fstat.
      text.resize(total);
      return 0;
    }
    total += static_cast<std::size_t>(got);
  }
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0)
      return 0;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

} // namespace

std::unique_ptr<trelk::TextBuffer> openInputFile(StringRef path,
                                                 std::string *errorMessage) {
  // open() takes a C string: a NUL inside the path would silently cut it
  // short and name another file.
  if (path.find('\0') != StringRef::npos)
    return fail(errorMessage, "open", path, systemReason(EINVAL));
  const std::string cPath = path.str();

  // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting for
  // one; blocking reads are restored below once the file is known to be a
  // pipe.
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
  if (S_ISDIR(info.st_mode))
    return fail(errorMessage, "open", path, systemReason(EISDIR));
  if (S_ISFIFO(info.st_mode)) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
      return fail(errorMessage, "open", path, systemReason(errno));
  } else if (S_ISREG(info.st_mode)) {
    if (info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > text.max_size())
      return fail(errorMessage, "read", path, systemReason(EFBIG));
    expected = static_cast<std::size_t>(info.st_size);
  } else {
    // A device or socket can block or never end.
    return fail(errorMessage, "open", path, "not a regular file or pipe");
  }

  if (const int error = readToEnd(fd.get(), expected, text))
    return fail(errorMessage, "read", path, systemReason(error));
  return trelk::TextBuffer::fromString(std::move(text), path.str());
}

} // namespace ozmet
