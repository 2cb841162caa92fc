// trelk::TextBuffer: one named text, followed in memory by a NUL byte.
//
// Scanners may rely on that NUL: every byte from text().data() through
// text().data()[text().size()] is readable, and the last one is '\0'. The
// text itself may hold further NUL bytes. A buffer's bytes never change and
// never move while the buffer lives, so views and locations into them stay
// valid for the buffer's lifetime.
#ifndef TRELK_TEXTBUFFER_H
#define TRELK_TEXTBUFFER_H

#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"

#include <memory>
#include <string>

namespace trelk {

class TRELK_SUPPORT_EXPORT TextBuffer {
public:
  virtual ~TextBuffer();
  // The buffer's name: for a buffer read from a file, that file's path.
  virtual StringRef name() const = 0;

  // The text, without the NUL byte that follows it.
  StringRef text() const noexcept { return StringRef(start_, size_); }

  // A buffer that owns `text` and `name`. The string's own terminator
  // serves as the NUL byte after the text, so nothing is copied. Nothing
  // throws: a failed allocation gives null.
  static std::unique_ptr<TextBuffer> fromString(std::string text,
                                                std::string name) noexcept;

  TextBuffer(const TextBuffer &) = delete;
  TextBuffer &operator=(const TextBuffer &) = delete;

protected:
  // For subclasses that own their bytes: `start[size]` must be a readable
  // NUL byte, and the bytes must outlive the buffer object's use.
  TextBuffer(const char *start, std::size_t size) noexcept
      : start_(start), size_(size) {}

private:
  const char *start_;
  std::size_t size_;
};

} // namespace trelk

#endif // TRELK_TEXTBUFFER_H
