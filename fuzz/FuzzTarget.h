// What the fuzz targets share: a check that aborts, a reader that decodes
// the fuzzer's bytes into the values a target needs, a few views and
// splits of text, a file in memory, and a text buffer whose bytes AddressSanitizer can fence
// exactly.
#ifndef OZMET_FUZZ_FUZZTARGET_H
#define OZMET_FUZZ_FUZZTARGET_H

#include "trelk/SmallVector.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// A failed check must crash, not return: both libFuzzer and the replay
// runner only notice a fault that ends the process.
#define FUZZ_CHECK(condition)                                                  \
  ((condition) ? (void)0                                                       \
               : ::ozmet::fuzz::checkFailed(#condition, __FILE__, __LINE__))

namespace ozmet::fuzz {

[[noreturn]] inline void checkFailed(const char *condition, const char *file,
                                     int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line,
               condition);
  std::abort();
}

// The fuzzer's input as text.
inline trelk::StringRef asText(const std::uint8_t *data,
                               std::size_t size) noexcept {
  return trelk::StringRef(reinterpret_cast<const char *>(data), size);
}

// A place in `text` that `seed` picks: any of its bytes, or the NUL after
// it.
inline const char *placeIn(trelk::StringRef text, std::size_t seed) noexcept {
  return text.data() + seed % (text.size() + 1);
}

// The pieces of `text` between the bytes `separator`, in order. The empty
// text has none, and a separator at the end starts no further piece.
inline std::vector<trelk::StringRef> splitAt(trelk::StringRef text,
                                             char separator) {
  std::vector<trelk::StringRef> pieces;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.take_front(at));
    text = text.drop_front(at == trelk::StringRef::npos ? text.size() : at + 1);
  }
  return pieces;
}

// One file in memory per process, rewritten with `text` at each call, so
// that fuzzing touches no disk and leaves nothing behind. Returns its path.
inline const std::string &writeMemoryFile(trelk::StringRef text) {
  static const int fd = memfd_create("input", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t got = pwrite(fd, text.data() + written,
                               text.size() - written,
                               static_cast<off_t>(written));
    FUZZ_CHECK(got > 0);
    written += static_cast<std::size_t>(got);
  }
  return path;
}

// A path to rewrite in place with trelk::sys::path, and a view of it.
using PathBuffer = trelk::SmallVector<char, 256>;
inline trelk::StringRef viewOf(const PathBuffer &path) noexcept {
  return trelk::StringRef(path.data(), path.size());
}

// Takes values from the front of the input. Once the bytes run out every
// value is 0, so that any input, the empty one included, decodes.
class FuzzInput {
public:
  explicit FuzzInput(trelk::StringRef bytes) noexcept : rest_(bytes) {}
  FuzzInput(const std::uint8_t *data, std::size_t size) noexcept
      : rest_(asText(data, size)) {}

  unsigned char takeByte() noexcept {
    if (rest_.empty())
      return 0;
    const auto byte = static_cast<unsigned char>(rest_.front());
    rest_ = rest_.drop_front(1);
    return byte;
  }

  // A number from 0 to 65535, little-endian.
  std::size_t takeUint16() noexcept {
    const std::size_t low = takeByte();
    return low | std::size_t(takeByte()) << 8;
  }

  trelk::StringRef takeBytes(std::size_t count) noexcept {
    const trelk::StringRef taken = rest_.take_front(count);
    rest_ = rest_.drop_front(taken.size());
    return taken;
  }

  // The rest of the input cut at each byte 0xFF, which none of the
  // utilities gives a meaning to, into at most `maxPieces` pieces; the last
  // piece keeps any further 0xFF bytes.
  std::vector<trelk::StringRef> takePieces(std::size_t maxPieces) {
    std::vector<trelk::StringRef> pieces;
    while (pieces.size() + 1 < maxPieces) {
      const std::size_t separator = rest_.find('\xFF');
      if (separator == trelk::StringRef::npos)
        break;
      pieces.push_back(rest_.take_front(separator));
      rest_ = rest_.drop_front(separator + 1);
    }
    pieces.push_back(rest_);
    rest_ = trelk::StringRef();
    return pieces;
  }

  trelk::StringRef rest() const noexcept { return rest_; }

private:
  trelk::StringRef rest_;
};

// The bytes of the text and its NUL, in a heap block of exactly that size,
// so that a read one byte before or after them is an AddressSanitizer
// report rather than a read of a neighbouring member.
struct ExactBytes {
  explicit ExactBytes(trelk::StringRef text)
      : bytes(new char[text.size() + 1]) {
    if (!text.empty())
      std::memcpy(bytes.get(), text.data(), text.size());
    bytes[text.size()] = '\0';
  }
  std::unique_ptr<char[]> bytes;
};

class ExactTextBuffer final : private ExactBytes, public trelk::TextBuffer {
public:
  ExactTextBuffer(trelk::StringRef text, std::string name)
      : ExactBytes(text), TextBuffer(ExactBytes::bytes.get(), text.size()),
        name_(std::move(name)) {}
  trelk::StringRef name() const override { return name_; }

  static std::unique_ptr<trelk::TextBuffer> make(trelk::StringRef text,
                                                 std::string name) {
    return std::make_unique<ExactTextBuffer>(text, std::move(name));
  }

private:
  std::string name_;
};

} // namespace ozmet::fuzz

#endif // OZMET_FUZZ_FUZZTARGET_H
