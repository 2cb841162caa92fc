// convertTokenLocToRange and contains. The input is two 16-bit offsets into
// the text, a count of extra token bytes and those bytes, then the text,
// which a NUL byte follows. The token at each of the two offsets must end
// exactly where a plain, offset by offset transcription of the token rule
// says; the null location must give the null range; and contains must
// agree with the half-open rule for every location of the text.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

#include <cctype>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::fuzz::placeIn;
using trelk::SMLoc;
using trelk::SMRange;
using trelk::StringRef;

// The token rule, written out slowly: bytes are read by offset, and every
// offset at or past the end of the text reads as the NUL that ends it.
class TokenRule {
public:
  TokenRule(StringRef text, StringRef extraTokenChars)
      : text_(text), extra_(extraTokenChars) {}

  // One past the last byte of the token that starts at `start`.
  std::size_t tokenEnd(std::size_t start) const {
    if (byteAt(start) == '\0')
      return start;
    if (byteAt(start) == '"')
      return stringLiteralEnd(start);
    std::size_t p = start + 1; // the first byte is never tested
    while (continuesIdentifier(byteAt(p)))
      ++p;
    return p;
  }

private:
  char byteAt(std::size_t offset) const {
    return offset < text_.size() ? text_[offset] : '\0';
  }

  static bool isHexDigit(char byte) {
    return StringRef("0123456789abcdefABCDEF").find(byte) != StringRef::npos;
  }

  bool continuesIdentifier(char byte) const {
    if (byte == '\0')
      return false;
    return std::isalnum(static_cast<unsigned char>(byte)) || byte == '_' ||
           extra_.find(byte) != StringRef::npos;
  }

  std::size_t stringLiteralEnd(std::size_t start) const {
    std::size_t p = start + 1;
    while (byteAt(p) != '\0') {
      const char byte = byteAt(p);
      if (byte == '"' || byte == '\n' || byte == '\v' || byte == '\f')
        return p + 1; // the terminator is inside
      if (byte == '\\') {
        const char next = byteAt(p + 1);
        if (next == '\\' || next == 'n' || next == 't' || next == '"')
          p += 2;
        else if (isHexDigit(next) && isHexDigit(byteAt(p + 2)))
          p += 3;
        else
          return p + 1; // the byte after the backslash is outside
      } else {
        p += 1;
      }
    }
    return p; // unclosed: runs to the end of the text
  }

  StringRef text_;
  StringRef extra_;
};

void checkToken(const TokenRule &rule, StringRef text, const char *at,
                StringRef extraTokenChars) {
  const SMRange token =
      ozmet::lsp::convertTokenLocToRange(SMLoc::fromPointer(at), extraTokenChars);
  const auto start = static_cast<std::size_t>(at - text.data());
  FUZZ_CHECK(token.start.pointer() == at);
  FUZZ_CHECK(token.end.pointer() == text.data() + rule.tokenEnd(start));
}

void checkHalfOpen(SMRange range, StringRef text) {
  const char *start = range.start.pointer();
  const char *end = range.end.pointer();
  for (const char *at = text.begin(); at <= text.end(); ++at)
    FUZZ_CHECK(ozmet::lsp::contains(range, SMLoc::fromPointer(at)) ==
               (start <= at && at < end));
  FUZZ_CHECK(!ozmet::lsp::contains(range, SMLoc()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const std::size_t locSeed = input.takeUint16();
  const std::size_t otherSeed = input.takeUint16();
  const StringRef extraTokenChars = input.takeBytes(input.takeByte() % 8);
  const ExactTextBuffer buffer(input.rest(), "token");
  const StringRef text = buffer.text();
  const TokenRule rule(text, extraTokenChars);
  const char *at = placeIn(text, locSeed);
  const char *other = placeIn(text, otherSeed);

  checkToken(rule, text, at, extraTokenChars);
  checkToken(rule, text, other, extraTokenChars);
  checkHalfOpen(ozmet::lsp::convertTokenLocToRange(SMLoc::fromPointer(at),
                                                   extraTokenChars),
                text);
  // Any two locations of the text as a range, in either order.
  checkHalfOpen(SMRange(SMLoc::fromPointer(at), SMLoc::fromPointer(other)),
                text);

  const SMRange null = ozmet::lsp::convertTokenLocToRange(SMLoc(), extraTokenChars);
  FUZZ_CHECK(!null.start.isValid() && !null.end.isValid());
  return 0;
}
