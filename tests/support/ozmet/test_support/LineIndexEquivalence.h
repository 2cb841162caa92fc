// Test support: whether a LineIndex that was updated in place says what a
// fresh index of the same text says, about every offset, location and
// position of the text. Header only; unit tests and a fuzz target use it.
#ifndef OZMET_TEST_SUPPORT_LINEINDEXEQUIVALENCE_H
#define OZMET_TEST_SUPPORT_LINEINDEXEQUIVALENCE_H

#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/PositionEncoding.h"

#include <cstdint>
#include <string>

namespace ozmet::test_support {

// The first difference between `index` and LineIndex(text), in words, or
// the empty string when there is none. Costs O(size of text) conversions.
inline std::string differenceFromFreshIndex(const trelk::lsp::LineIndex &index,
                                            trelk::StringRef text) {
  using trelk::lsp::PositionEncoding;
  using trelk::lsp::Position;
  const trelk::lsp::LineIndex fresh(text);
  const auto show = [](const Position &p) {
    return std::to_string(p.line) + ":" + std::to_string(p.character);
  };
  if (index.outOfMemory() != fresh.outOfMemory())
    return "outOfMemory() differs";
  if (index.textSize() != fresh.textSize())
    return "textSize() " + std::to_string(index.textSize()) + " for " +
           std::to_string(fresh.textSize());
  if (index.lineCount() != fresh.lineCount())
    return "lineCount() " + std::to_string(index.lineCount()) + " for " +
           std::to_string(fresh.lineCount());
  const PositionEncoding encodings[] = {
      PositionEncoding::utf8, PositionEncoding::utf16, PositionEncoding::utf32};
  for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
    const std::string where = "at offset " + std::to_string(offset) + ": ";
    for (PositionEncoding encoding : encodings) {
      if (index.position(offset, encoding) != fresh.position(offset, encoding))
        return where + "position() " + show(index.position(offset, encoding)) +
               " for " + show(fresh.position(offset, encoding));
      const trelk::SMLoc loc = trelk::SMLoc::fromPointer(text.data() + offset);
      if (offset <= text.size() &&
          index.position(loc, encoding) != fresh.position(loc, encoding))
        return where + "position(SMLoc) differs";
    }
    if (index.bytePosition(offset) != fresh.bytePosition(offset))
      return where + "bytePosition() " + show(index.bytePosition(offset)) +
             " for " + show(fresh.bytePosition(offset));
  }
  // On every line (and one before the first and one past the last), each
  // character from one before the line's start to two past its end.
  const auto lines = static_cast<std::int32_t>(fresh.lineCount());
  for (std::int32_t line = -1; line <= lines; ++line) {
    for (PositionEncoding encoding : encodings) {
      const std::size_t end = fresh.offset({line, Position::kLargest}, encoding);
      const std::int32_t units =
          line < 0 || line >= lines ? 0 : fresh.position(end, encoding).character;
      for (std::int32_t character = -1; character <= units + 2; ++character) {
        const Position position{line, character};
        if (index.offset(position, encoding) != fresh.offset(position, encoding))
          return "at position " + show(position) + ": offset() " +
                 std::to_string(index.offset(position, encoding)) + " for " +
                 std::to_string(fresh.offset(position, encoding));
        if (index.byteOffset(position) != fresh.byteOffset(position))
          return "at position " + show(position) + ": byteOffset() " +
                 std::to_string(index.byteOffset(position)) + " for " +
                 std::to_string(fresh.byteOffset(position));
      }
    }
  }
  return std::string();
}

} // namespace ozmet::test_support

#endif // OZMET_TEST_SUPPORT_LINEINDEXEQUIVALENCE_H
