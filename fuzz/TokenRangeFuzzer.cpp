// convertTokenLocToRange and contains. The input is two 16-bit offsets into
// the text, a count of extra token bytes and those bytes, then the text,
// which a NUL byte follows. Checks that the token's range starts at the
// location, lies inside the text and never covers a NUL byte, that only a
// location on a NUL byte gives an empty range, that the null location gives
// the null range, and that contains agrees with the half-open rule for every
// location of the text. An identifier-like token is checked against a byte
// loop over std::isalnum, the contract's own words.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

#include <cctype>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::fuzz::placeIn;
using trelk::SMLoc;
using trelk::SMRange;
using trelk::StringRef;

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
  const char *at = placeIn(text, locSeed);

  const SMRange token =
      ozmet::lsp::convertTokenLocToRange(SMLoc::fromPointer(at), extraTokenChars);
  const char *end = token.end.pointer();
  FUZZ_CHECK(token.start.pointer() == at);
  FUZZ_CHECK(at <= end && end <= text.end());
  FUZZ_CHECK((end == at) == (*at == '\0'));
  for (const char *covered = at; covered < end; ++covered)
    FUZZ_CHECK(*covered != '\0');
  checkHalfOpen(token, text);
  if (*at != '\0' && *at != '"') {
    const char *expected = at + 1;
    for (; *expected != '\0'; ++expected) {
      const auto byte = static_cast<unsigned char>(*expected);
      if (!std::isalnum(byte) && byte != '_' &&
          extraTokenChars.find(*expected) == StringRef::npos)
        break;
    }
    FUZZ_CHECK(end == expected);
  }

  // Any two locations of the text as a range, in either order.
  const char *other = placeIn(text, otherSeed);
  checkHalfOpen(SMRange(SMLoc::fromPointer(at), SMLoc::fromPointer(other)),
                text);

  const SMRange null = ozmet::lsp::convertTokenLocToRange(SMLoc(), extraTokenChars);
  FUZZ_CHECK(!null.start.isValid() && !null.end.isValid());
  return 0;
}
