// A library range in the units a client counts, and a client's position
// back to a byte offset.
#include "lsp/SourceMgrUtils.h"
#include "trelk/lsp/PositionEncoding.h"

#include <cstdio>

int main() {
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(trelk::TextBuffer::fromString(
                          "include \"\xC3\xA9\xF0\x9F\x98\x80.inc\"\n",
                          "/src/main.src"),
                      trelk::SMLoc());
  const trelk::StringRef mainText = sourceMgr.buffer(1).text();
  sourceMgr.addBuffer(trelk::TextBuffer::fromString("", "/src/\xC3\xA9\xF0\x9F\x98\x80.inc"),
                      trelk::SMLoc::fromPointer(mainText.data() + 20));
  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 1> includes;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);

  // The record's range counts bytes; a client counts what it negotiated
  // (UTF-16 unless both sides agree on another encoding). One index per
  // text serves every conversion.
  const trelk::lsp::LineIndex index(mainText);
  for (auto encoding : {trelk::lsp::PositionEncoding::utf8,
                        trelk::lsp::PositionEncoding::utf16,
                        trelk::lsp::PositionEncoding::utf32}) {
    const trelk::lsp::Range range =
        index.fromByteRange(includes[0].range, encoding);
    std::printf("%s %d:%d-%d:%d\n",
                trelk::lsp::positionEncodingName(encoding).data(),
                range.start.line, range.start.character, range.end.line,
                range.end.character);
  }

  // A UTF-16 client's position 0:11 is inside the emoji's surrogate pair:
  // it means the emoji's first byte.
  std::printf("offset %zu\n",
              index.offset({0, 11}, trelk::lsp::PositionEncoding::utf16));
}
