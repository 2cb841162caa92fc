// findTokenRangeAt against a slow oracle. The input is a 16-bit offset into
// the text, a count of extra token bytes and those bytes, then the text,
// which becomes the second buffer of a source manager in a heap block of
// exactly its size (a read before its first byte is an AddressSanitizer
// report). The oracle cuts the whole text into maximal runs of bytes that
// continue a token and looks up the run that holds the location: the range
// must be that run, or null where no run holds it. A location in no buffer
// and the null location give the null range.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

#include <cctype>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using trelk::SMLoc;
using trelk::SMRange;
using trelk::StringRef;

bool continuesToken(unsigned char byte, StringRef extra) {
  return byte != '\0' && (std::isalnum(byte) || byte == '_' ||
                          extra.find(static_cast<char>(byte)) != StringRef::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const std::size_t locSeed = input.takeUint16();
  const StringRef extra = input.takeBytes(input.takeByte() % 8);
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(ExactTextBuffer::make("before", "/before"), SMLoc());
  sourceMgr.addBuffer(ExactTextBuffer::make(input.rest(), "/text"), SMLoc());
  const StringRef text = sourceMgr.buffer(2).text();
  const char *at = ozmet::fuzz::placeIn(text, locSeed);
  const auto offset = static_cast<std::size_t>(at - text.data());

  // The runs of the text, and the one (if any) that holds the offset.
  std::size_t runStart = 0;
  std::size_t expectedStart = StringRef::npos;
  std::size_t expectedEnd = StringRef::npos;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool continues =
        i < text.size() && continuesToken(static_cast<unsigned char>(text[i]), extra);
    if (!continues) {
      if (runStart < i && runStart <= offset && offset < i) {
        expectedStart = runStart;
        expectedEnd = i;
      }
      runStart = i + 1;
    }
  }

  const SMRange range =
      ozmet::lsp::findTokenRangeAt(sourceMgr, SMLoc::fromPointer(at), extra);
  if (expectedStart == StringRef::npos) {
    FUZZ_CHECK(!range.isValid() && !range.end.isValid());
  } else {
    FUZZ_CHECK(range.start.pointer() == text.data() + expectedStart);
    FUZZ_CHECK(range.end.pointer() == text.data() + expectedEnd);
  }

  FUZZ_CHECK(!ozmet::lsp::findTokenRangeAt(sourceMgr, SMLoc(), extra).isValid());
  const std::string elsewhere(text.size() + 1, 'a');
  FUZZ_CHECK(!ozmet::lsp::findTokenRangeAt(
                  sourceMgr, SMLoc::fromPointer(elsewhere.data()), extra)
                  .isValid());
  return 0;
}
