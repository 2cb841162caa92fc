#include "trelk/lsp/PositionEncoding.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace trelk::lsp {
namespace {

std::int32_t saturateToPosition(std::uint64_t value) noexcept {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(
      value, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t saturateToColumn(std::uint64_t value) noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      value, std::numeric_limits<std::uint32_t>::max()));
}

std::size_t clampToZero(std::int32_t value) noexcept {
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

// Word-at-a-time tests: each marks the bytes it finds by their high bit.
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The bytes equal to `byte`, exactly (no false hits from borrows).
constexpr std::uint64_t bytesEqualTo(std::uint64_t word,
                                     unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (kEveryByte * byte);
  return ~(((x & ~kHighBits) + ~kHighBits) | x | ~kHighBits);
}

// The bytes that a line index must look at: line terminators and the bytes
// of characters that are not ASCII.
constexpr std::uint64_t bytesToExamine(std::uint64_t word) noexcept {
  return (word & kHighBits) | bytesEqualTo(word, '\n') |
         bytesEqualTo(word, '\r');
}

// The index in memory order of the first byte that `marks` marks.
unsigned firstMarkedByte(std::uint64_t marks) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<unsigned>(__builtin_clzll(marks)) / 8;
#else
  return static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
#endif
}

struct DecodedCharacter {
  unsigned length;
  bool replacement;
};

// The character that starts at `bytes[0]` (not ASCII), of at most
// `available` bytes: a well-formed UTF-8 sequence, or else the maximal
// ill-formed subsequence there, which a decoder replaces by one U+FFFD.
DecodedCharacter decodeNonASCII(const unsigned char *bytes,
                                std::size_t available) noexcept {
  const unsigned char lead = bytes[0];
  unsigned continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0)
      low = 0xA0; // no overlong forms
    if (lead == 0xED)
      high = 0x9F; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0)
      low = 0x90; // no overlong forms
    if (lead == 0xF4)
      high = 0x8F; // nothing past U+10FFFF
  } else {
    return {1, true};
  }
  for (unsigned length = 1; length <= continuations; ++length) {
    if (length >= available || bytes[length] < low || bytes[length] > high)
      return {length, true};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, false};
}

// The units of one character of `run` in `encoding`.
template <typename Run>
unsigned unitsPerCharacter(const Run &run, PositionEncoding encoding) noexcept {
  switch (encoding) {
  case PositionEncoding::utf8:
    return run.replacement ? 3 : run.length;
  case PositionEncoding::utf16:
    return !run.replacement && run.length == 4 ? 2 : 1;
  case PositionEncoding::utf32:
    break;
  }
  return 1;
}

// The column of `run`'s first character in `encoding`.
template <typename Run>
std::uint64_t unitColumn(const Run &run, PositionEncoding encoding) noexcept {
  switch (encoding) {
  case PositionEncoding::utf8:
    return run.utf8Column;
  case PositionEncoding::utf16:
    return run.utf16Column;
  case PositionEncoding::utf32:
    break;
  }
  return run.utf32Column;
}

} // namespace

StringRef positionEncodingName(PositionEncoding encoding) noexcept {
  switch (encoding) {
  case PositionEncoding::utf8:
    return "utf-8";
  case PositionEncoding::utf16:
    return "utf-16";
  case PositionEncoding::utf32:
    break;
  }
  return "utf-32";
}

std::optional<PositionEncoding>
positionEncodingFromName(StringRef name) noexcept {
  for (PositionEncoding encoding :
       {PositionEncoding::utf8, PositionEncoding::utf16,
        PositionEncoding::utf32})
    if (name.equals(positionEncodingName(encoding)))
      return encoding;
  return std::nullopt;
}

LineIndex::LineIndex() : lineStarts_{0} {}

LineIndex::LineIndex(StringRef text)
    : textStart_(text.data()), textSize_(text.size()), lineStarts_{0} {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  std::size_t line = 0;
  std::size_t lineStart = 0;

  const auto startLine = [&](std::size_t start) {
    lineStarts_.push_back(start);
    ++line;
    lineStart = start;
  };
  const auto addCharacter = [&](std::size_t offset,
                                DecodedCharacter character) {
    const std::uint64_t column = offset - lineStart;
    if (wideLines_.empty() || wideLines_.back().line != line) {
      wideLines_.push_back({line, wideRuns_.size()});
      const std::uint32_t start = saturateToColumn(column);
      wideRuns_.push_back({start, start, start, start, 1,
                           static_cast<std::uint8_t>(character.length),
                           character.replacement});
      return;
    }
    WideRun &last = wideRuns_.back();
    const std::uint64_t lastEnd =
        std::uint64_t(last.column) + std::uint64_t(last.count) * last.length;
    if (lastEnd == column && last.length == character.length &&
        last.replacement == character.replacement &&
        last.count != std::numeric_limits<std::uint16_t>::max()) {
      ++last.count;
      return;
    }
    // The ASCII bytes between the runs count one unit each everywhere.
    const std::uint64_t ascii = column - std::min(column, lastEnd);
    const auto after = [&](PositionEncoding encoding) {
      return saturateToColumn(unitColumn(last, encoding) +
                              std::uint64_t(last.count) *
                                  unitsPerCharacter(last, encoding) +
                              ascii);
    };
    wideRuns_.push_back({saturateToColumn(column),
                         after(PositionEncoding::utf8),
                         after(PositionEncoding::utf16),
                         after(PositionEncoding::utf32), 1,
                         static_cast<std::uint8_t>(character.length),
                         character.replacement});
  };

  std::size_t i = 0;
  for (;;) {
    // Skip ASCII text a word at a time up to the next byte to examine.
    for (;;) {
      if (size - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (const std::uint64_t marks = bytesToExamine(word)) {
          i += firstMarkedByte(marks);
          break;
        }
        i += 8;
        continue;
      }
      while (i < size && bytes[i] < 0x80 && bytes[i] != '\n' &&
             bytes[i] != '\r')
        ++i;
      break;
    }
    if (i >= size)
      break;
    const unsigned char byte = bytes[i];
    if (byte == '\n') {
      startLine(++i);
    } else if (byte == '\r') {
      if (i + 1 < size && bytes[i + 1] == '\n') {
        if (line / 64 >= crlfEndings_.size())
          crlfEndings_.resize(line / 64 + 1);
        crlfEndings_[line / 64] |= std::uint64_t(1) << (line % 64);
        i += 2;
      } else {
        linesAfterLoneCR_.push_back(line + 1);
        ++i;
      }
      startLine(i);
    } else {
      const DecodedCharacter character = decodeNonASCII(bytes + i, size - i);
      addCharacter(i, character);
      i += character.length;
    }
  }
}

std::size_t LineIndex::lineEnd(std::size_t line) const noexcept {
  if (line + 1 >= lineStarts_.size())
    return textSize_;
  const bool crlf = line / 64 < crlfEndings_.size() &&
                    ((crlfEndings_[line / 64] >> (line % 64)) & 1);
  return lineStarts_[line + 1] - (crlf ? 2 : 1);
}

std::size_t LineIndex::lineContaining(std::size_t offset) const noexcept {
  return static_cast<std::size_t>(
      std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
      lineStarts_.begin() - 1);
}

std::pair<const LineIndex::WideRun *, const LineIndex::WideRun *>
LineIndex::runsOfLine(std::size_t line) const noexcept {
  const auto wideLine = std::lower_bound(
      wideLines_.begin(), wideLines_.end(), line,
      [](const WideLine &entry, std::size_t l) { return entry.line < l; });
  if (wideLine == wideLines_.end() || wideLine->line != line)
    return {nullptr, nullptr};
  const WideRun *runs = wideRuns_.data();
  const std::size_t end = wideLine + 1 == wideLines_.end()
                              ? wideRuns_.size()
                              : (wideLine + 1)->firstRun;
  return {runs + wideLine->firstRun, runs + end};
}

std::size_t LineIndex::byteLineToLine(std::size_t byteLine) const noexcept {
  // The lone "\r"s inside byte lines before `byteLine`: the i-th lies in
  // byte line linesAfterLoneCR_[i] - 1 - i, which never decreases with i.
  std::size_t low = 0;
  std::size_t high = linesAfterLoneCR_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (linesAfterLoneCR_[middle] - middle <= byteLine)
      low = middle + 1;
    else
      high = middle;
  }
  return byteLine + low;
}

Position LineIndex::position(std::size_t offset,
                             PositionEncoding encoding) const {
  offset = std::min(offset, textSize_);
  const std::size_t line = lineContaining(offset);
  const std::size_t start = lineStarts_[line];
  const std::uint64_t column = std::min(offset, lineEnd(line)) - start;

  // The last run that starts at or before the column, if any.
  const auto [first, last] = runsOfLine(line);
  const WideRun *after = std::upper_bound(
      first, last, column,
      [](std::uint64_t c, const WideRun &run) { return c < run.column; });
  if (after == first)
    return {saturateToPosition(line), saturateToPosition(column)};
  const WideRun &run = *(after - 1);
  const std::uint64_t units = unitsPerCharacter(run, encoding);
  const std::uint64_t runEnd =
      std::uint64_t(run.column) + std::uint64_t(run.count) * run.length;
  const std::uint64_t character =
      column < runEnd ? unitColumn(run, encoding) +
                            (column - run.column) / run.length * units
                      : unitColumn(run, encoding) + run.count * units +
                            (column - runEnd);
  return {saturateToPosition(line), saturateToPosition(character)};
}

std::optional<Position> LineIndex::position(SMLoc loc,
                                            PositionEncoding encoding) const {
  if (!loc.isValid() || textStart_ == nullptr)
    return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(loc.pointer());
  const auto start = reinterpret_cast<std::uintptr_t>(textStart_);
  if (at < start || at - start > textSize_)
    return std::nullopt;
  return position(static_cast<std::size_t>(at - start), encoding);
}

std::optional<Range> LineIndex::range(SMRange range,
                                      PositionEncoding encoding) const {
  const std::optional<Position> start = position(range.start, encoding);
  const std::optional<Position> end = position(range.end, encoding);
  if (!start || !end)
    return std::nullopt;
  return Range{*start, *end};
}

std::size_t LineIndex::offset(Position position,
                              PositionEncoding encoding) const {
  const std::size_t line = clampToZero(position.line);
  if (line >= lineStarts_.size())
    return textSize_;
  const std::size_t start = lineStarts_[line];
  const std::size_t length = lineEnd(line) - start;
  const std::uint64_t character = clampToZero(position.character);

  // The last run that starts at or before the character, if any.
  const auto [first, last] = runsOfLine(line);
  const WideRun *after = std::upper_bound(
      first, last, character,
      [encoding](std::uint64_t c, const WideRun &run) {
        return c < unitColumn(run, encoding);
      });
  std::uint64_t column = character;
  if (after != first) {
    const WideRun &run = *(after - 1);
    const std::uint64_t units = unitsPerCharacter(run, encoding);
    const std::uint64_t runUnitsEnd =
        unitColumn(run, encoding) + run.count * units;
    const std::uint64_t runEnd =
        std::uint64_t(run.column) + std::uint64_t(run.count) * run.length;
    column = character < runUnitsEnd
                 ? run.column + (character - unitColumn(run, encoding)) /
                                    units * run.length
                 : runEnd + (character - runUnitsEnd);
  }
  return start +
         static_cast<std::size_t>(std::min<std::uint64_t>(column, length));
}

std::size_t LineIndex::byteOffset(Position bytePosition) const {
  const std::size_t byteLine = clampToZero(bytePosition.line);
  const std::size_t byteLineCount =
      lineStarts_.size() - linesAfterLoneCR_.size();
  if (byteLine >= byteLineCount)
    return textSize_;
  const std::size_t start = lineStarts_[byteLineToLine(byteLine)];
  // The byte line ends at its line feed, one before the next one's start.
  const std::size_t end =
      byteLine + 1 < byteLineCount
          ? lineStarts_[byteLineToLine(byteLine + 1)] - 1
          : textSize_;
  return start + std::min(clampToZero(bytePosition.character), end - start);
}

Position LineIndex::bytePosition(std::size_t offset) const {
  offset = std::min(offset, textSize_);
  const std::size_t line = lineContaining(offset);
  const std::size_t loneCRsAbove = static_cast<std::size_t>(
      std::upper_bound(linesAfterLoneCR_.begin(), linesAfterLoneCR_.end(),
                       line) -
      linesAfterLoneCR_.begin());
  const std::size_t byteLine = line - loneCRsAbove;
  const std::size_t start = lineStarts_[byteLineToLine(byteLine)];
  return {saturateToPosition(byteLine), saturateToPosition(offset - start)};
}

Position LineIndex::fromBytePosition(Position bytePosition,
                                     PositionEncoding encoding) const {
  return position(byteOffset(bytePosition), encoding);
}

Range LineIndex::fromByteRange(const Range &byteRange,
                               PositionEncoding encoding) const {
  return {fromBytePosition(byteRange.start, encoding),
          fromBytePosition(byteRange.end, encoding)};
}

Position LineIndex::toBytePosition(Position position,
                                   PositionEncoding encoding) const {
  return bytePosition(offset(position, encoding));
}

Range LineIndex::toByteRange(const Range &range,
                             PositionEncoding encoding) const {
  return {toBytePosition(range.start, encoding),
          toBytePosition(range.end, encoding)};
}

} // namespace trelk::lsp
