// extractSourceDocComment. The input is a byte choosing the location's
// buffer (or a location in no buffer, or the null location), a 16-bit
// offset into that buffer's text, then the texts of up to four buffers
// separated by 0xFF bytes. Checks that a location in no buffer, a null one
// and one on a buffer's first line give no result, and that a present
// result is made only of bytes of the lines above the location's line: each
// of its lines lies on a line of its own, bottom to top, and none on the
// buffer's first line.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

#include <optional>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::fuzz::placeIn;
using trelk::SMLoc;
using trelk::StringRef;

// Where a present result may come from: the text before the start of the
// location's line. None when the location is on the first line.
std::optional<StringRef> textAboveLine(StringRef text, const char *at) {
  const std::size_t lineFeed =
      text.rfind('\n', static_cast<std::size_t>(at - text.data()));
  if (lineFeed == StringRef::npos)
    return std::nullopt;
  return text.take_front(lineFeed + 1);
}

void checkMadeOfLinesAbove(const std::string &result, StringRef above) {
  // The result's lines, bottom to top, each found on a line above the one
  // before it. `above` is never empty and always ends with a line feed.
  StringRef lines(result);
  for (;;) {
    const std::size_t lineFeed = lines.rfind('\n');
    const StringRef piece =
        lineFeed == StringRef::npos ? lines : lines.drop_front(lineFeed + 1);
    // The piece must lie on the last line of `above`.
    const StringRef lastLine = above.drop_back(1);
    const std::size_t lineStart = lastLine.rfind('\n');
    FUZZ_CHECK(lineStart != StringRef::npos); // never the first line
    FUZZ_CHECK(lastLine.drop_front(lineStart + 1).find(piece) != StringRef::npos);
    above = above.take_front(lineStart + 1);
    if (lineFeed == StringRef::npos)
      return;
    lines = lines.take_front(lineFeed);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const unsigned char bufferChoice = input.takeByte();
  const std::size_t offsetSeed = input.takeUint16();
  const std::vector<StringRef> texts = input.takePieces(4);

  trelk::SourceMgr sourceMgr;
  for (const StringRef text : texts)
    sourceMgr.addBuffer(ExactTextBuffer::make(text, "/src/buffer"), SMLoc());
  const ExactTextBuffer elsewhere(texts.front(), "/elsewhere");

  const std::size_t choice = bufferChoice % (texts.size() + 2);
  if (choice == texts.size() + 1) {
    FUZZ_CHECK(!ozmet::lsp::extractSourceDocComment(sourceMgr, SMLoc()));
    return 0;
  }
  const bool inBuffer = choice < texts.size();
  const StringRef text =
      inBuffer ? sourceMgr.buffer(static_cast<unsigned>(choice) + 1).text()
               : elsewhere.text();
  const char *at = placeIn(text, offsetSeed);

  const std::optional<std::string> doc =
      ozmet::lsp::extractSourceDocComment(sourceMgr, SMLoc::fromPointer(at));
  const std::optional<StringRef> above = textAboveLine(text, at);
  if (!inBuffer || !above) {
    FUZZ_CHECK(!doc);
    return 0;
  }
  if (doc)
    checkMadeOfLinesAbove(*doc, *above);
  return 0;
}
