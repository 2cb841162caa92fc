// The word under a client's cursor, from the position of a hover request.
#include "lsp/SourceMgrUtils.h"
#include "trelk/lsp/PositionEncoding.h"

#include <cstdio>
#include <optional>
#include <string>

int main() {
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(
      trelk::TextBuffer::fromString("x = se\xC3\xB1or_count + 1\n", "/src/a.src"),
      trelk::SMLoc());
  const trelk::StringRef text = sourceMgr.buffer(1).text();
  const trelk::lsp::LineIndex index(text);

  // The request names a UTF-16 position inside the word, past the "ñ".
  const std::size_t offset =
      index.offset({0, 8}, trelk::lsp::PositionEncoding::utf16);
  const trelk::SMLoc cursor = trelk::SMLoc::fromPointer(text.data() + offset);

  // The bytes 0x80-0xFF as extra token bytes keep UTF-8 identifiers whole.
  std::string highBytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    highBytes += static_cast<char>(byte);
  const trelk::SMRange word =
      ozmet::lsp::findTokenRangeAt(sourceMgr, cursor, highBytes);

  const std::optional<trelk::lsp::Range> range =
      index.range(word, trelk::lsp::PositionEncoding::utf16);
  std::printf("%.*s %d:%d-%d:%d\n",
              int(word.end.pointer() - word.start.pointer()),
              word.start.pointer(), range->start.line, range->start.character,
              range->end.line, range->end.character);
}
