// convertTokenLocToRange and contains. The input is two 16-bit offsets into
// the text, a count of extra token bytes and those bytes, then the text,
// which a NUL byte follows. Checks that the token's range starts at the
// location, lies inside the text and never covers a NUL byte, that only a
// location on a NUL byte gives an empty range, and that contains agrees
// with the half-open rule for every location of the text.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

namespace {

using ozmet::fuzz::ExactBytes;
using trelk::SMLoc;
using trelk::SMRange;
using trelk::StringRef;

void checkHalfOpen(SMRange range, const char *textStart, std::size_t size) {
  const char *start = range.start.pointer();
  const char *end = range.end.pointer();
  for (const char *at = textStart; at <= textStart + size; ++at)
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
  const StringRef textBytes = input.rest();
  const ExactBytes text(textBytes);
  const char *textStart = text.bytes.get();
  const std::size_t textSize = textBytes.size();
  // Any byte of the text, or the NUL after it.
  const char *at = textStart + locSeed % (textSize + 1);

  const SMRange token =
      ozmet::lsp::convertTokenLocToRange(SMLoc::fromPointer(at), extraTokenChars);
  const char *end = token.end.pointer();
  FUZZ_CHECK(token.start.pointer() == at);
  FUZZ_CHECK(at <= end && end <= textStart + textSize);
  FUZZ_CHECK((end == at) == (*at == '\0'));
  for (const char *covered = at; covered < end; ++covered)
    FUZZ_CHECK(*covered != '\0');
  checkHalfOpen(token, textStart, textSize);

  // Any two locations of the text as a range, in either order.
  const char *other = textStart + otherSeed % (textSize + 1);
  checkHalfOpen(SMRange(SMLoc::fromPointer(at), SMLoc::fromPointer(other)),
                textStart, textSize);

  const SMRange null = ozmet::lsp::convertTokenLocToRange(SMLoc(), extraTokenChars);
  FUZZ_CHECK(!null.start.isValid() && !null.end.isValid());
  return 0;
}
