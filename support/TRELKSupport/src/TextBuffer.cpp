#include "trelk/TextBuffer.h"

#include <new>
#include <utility>

namespace trelk {
namespace {

// Holds the text, as a base initialised before TextBuffer, so TextBuffer can
// record the address of bytes that already sit where they will stay.
struct OwnedText {
  std::string text;
};

class StringTextBuffer final : private OwnedText, public TextBuffer {
public:
  StringTextBuffer(std::string &&text, std::string &&name)
      : OwnedText{std::move(text)},
        TextBuffer(OwnedText::text.c_str(), OwnedText::text.size()),
        name_(std::move(name)) {}
  StringRef name() const override { return name_; }

private:
  std::string name_;
};

} // namespace

TextBuffer::~TextBuffer() = default;

std::unique_ptr<TextBuffer> TextBuffer::fromString(std::string text,
                                                   std::string name) noexcept {
  return std::unique_ptr<TextBuffer>(
      new (std::nothrow) StringTextBuffer(std::move(text), std::move(name)));
}

} // namespace trelk
