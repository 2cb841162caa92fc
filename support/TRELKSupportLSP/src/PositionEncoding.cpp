#include "trelk/lsp/PositionEncoding.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

// The small steps of every conversion, inlined into each: a call apiece
// costs more than the step.
#if defined(__GNUC__)
#define TRELK_LSP_HOT_PATH __attribute__((always_inline)) inline
#else
#define TRELK_LSP_HOT_PATH inline
#endif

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

// Eight bytes, the first in the lowest bits, so that the lowest mark is
// the first marked byte on any machine.
std::uint64_t loadLittleEndian(const unsigned char *bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The number of bits set in `word`.
std::size_t countBits(std::uint64_t word) noexcept {
  word = word - ((word >> 1) & 0x5555555555555555);
  word = (word & 0x3333333333333333) + ((word >> 2) & 0x3333333333333333);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<std::size_t>((word * kEveryByte) >> 56);
}

// Bit `index` of a bit table, 0 past its words.
bool bitAt(const std::vector<std::uint64_t> &bits, std::size_t index) noexcept {
  return index / 64 < bits.size() && ((bits[index / 64] >> (index % 64)) & 1);
}

// The `count` (1 to 64) bits of `bits` from bit `from`, 0 past its words.
std::uint64_t readBits(const std::vector<std::uint64_t> &bits,
                       std::size_t from, unsigned count) noexcept {
  const std::size_t word = from / 64;
  const unsigned shift = from % 64;
  const auto wordAt = [&](std::size_t w) {
    return w < bits.size() ? bits[w] : std::uint64_t(0);
  };
  std::uint64_t value = wordAt(word) >> shift;
  if (shift != 0 && shift + count > 64)
    value |= wordAt(word + 1) << (64 - shift);
  return count == 64 ? value : value & ((std::uint64_t(1) << count) - 1);
}

// Sets the `count` (1 to 64) bits of `bits` from bit `to` to `value`'s
// lowest; the words must exist.
void writeBits(std::vector<std::uint64_t> &bits, std::size_t to,
               unsigned count, std::uint64_t value) noexcept {
  const std::size_t word = to / 64;
  const unsigned shift = to % 64;
  const std::uint64_t mask =
      count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
  value &= mask;
  bits[word] = (bits[word] & ~(mask << shift)) | (value << shift);
  if (shift != 0 && shift + count > 64) {
    const unsigned done = 64 - shift;
    bits[word + 1] = (bits[word + 1] & ~(mask >> done)) | (value >> done);
  }
}

// Moves `count` bits of `bits` from bit `from` to bit `to`, as memmove
// moves bytes; the words of the target must exist.
void moveBits(std::vector<std::uint64_t> &bits, std::size_t to,
              std::size_t from, std::size_t count) noexcept {
  if (to < from) {
    for (std::size_t done = 0; done < count;) {
      const auto n = static_cast<unsigned>(std::min<std::size_t>(64, count - done));
      writeBits(bits, to + done, n, readBits(bits, from + done, n));
      done += n;
    }
  } else if (to > from) {
    for (std::size_t left = count; left > 0;) {
      const auto n = static_cast<unsigned>(std::min<std::size_t>(64, left));
      left -= n;
      writeBits(bits, to + left, n, readBits(bits, from + left, n));
    }
  }
}

// Bits [at, at + removed) of the first `total` of `bits` replaced by the
// first `count` of `source`, the bits after them moved along and those past
// the new end cleared; the words for max(total, the new total) bits must
// exist.
void spliceBits(std::vector<std::uint64_t> &bits, std::size_t at,
                std::size_t removed, const std::vector<std::uint64_t> &source,
                std::size_t count, std::size_t total) noexcept {
  const std::size_t tail = total - at - removed;
  moveBits(bits, at + count, at + removed, tail);
  for (std::size_t done = 0; done < count;) {
    const auto n = static_cast<unsigned>(std::min<std::size_t>(64, count - done));
    writeBits(bits, at + done, n, readBits(source, done, n));
    done += n;
  }
  for (std::size_t end = at + count + tail; end < total;) {
    const auto n = static_cast<unsigned>(std::min<std::size_t>(64, total - end));
    writeBits(bits, end, n, 0);
    end += n;
  }
}

// Makes room for `size` elements, growing by half at least, so that a run
// of edits that each add a little copies the table only now and then.
template <typename T>
void reserveFor(std::vector<T> &table, std::size_t size) {
  if (size > table.capacity())
    table.reserve(std::max(size, table.capacity() + table.capacity() / 2));
}

// The index of the first byte that `marks` (not 0) marks.
unsigned firstMarkedByte(std::uint64_t marks) noexcept {
  return static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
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

LineIndex::LineIndex(StringRef text) noexcept
    : textStart_(text.data()), textSize_(text.size()) {
  try {
    build(text);
  } catch (const std::bad_alloc &) {
    *this = LineIndex();
    outOfMemory_ = true;
  }
}

LineIndex::LineIndex(const LineIndex &other) noexcept {
  try {
    lineStarts_ = other.lineStarts_;
    blockShifts_ = other.blockShifts_;
    linesBeforeChunk_ = other.linesBeforeChunk_;
    crlfEndings_ = other.crlfEndings_;
    linesAfterLoneCR_ = other.linesAfterLoneCR_;
    wideLineBits_ = other.wideLineBits_;
    wideLinesBefore_ = other.wideLinesBefore_;
    wideFirstRun_ = other.wideFirstRun_;
    wideRuns_ = other.wideRuns_;
  } catch (const std::bad_alloc &) {
    *this = LineIndex();
    outOfMemory_ = true;
    return;
  }
  textStart_ = other.textStart_;
  textSize_ = other.textSize_;
  outOfMemory_ = other.outOfMemory_;
}

LineIndex &LineIndex::operator=(const LineIndex &other) noexcept {
  if (this != &other)
    *this = LineIndex(other);
  return *this;
}

void LineIndex::build(StringRef text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  // The line table is sized for a line per 16 bytes of a sample at the
  // start of the text, then, once the sample is indexed, by the sample's
  // share of lines for the rest (at most a line per 8 bytes): it grows a
  // step at a time (each step a copy, and page faults on memory it then
  // leaves) only where the lines grow shorter. A table left less than half
  // full is trimmed at the end.
  constexpr std::size_t kSample = 64 << 10;
  std::size_t limit = std::min(size, kSample);
  lineStarts_.reserve(limit / 16 + 1);
  lineStarts_.push_back(0);

  std::size_t i = 0;
  for (;;) {
    // A word at a time: line feeds are noted without leaving the loop; any
    // other byte to examine ends it. The last few bytes go one by one.
    while (i + 8 <= limit) {
      const std::uint64_t word = loadLittleEndian(bytes + i);
      std::uint64_t lineFeeds = bytesEqualTo(word, '\n');
      const std::uint64_t others =
          (word & kHighBits) | bytesEqualTo(word, '\r');
      if (others != 0) {
        const std::uint64_t first = others & (~others + 1); // the lowest mark
        for (lineFeeds &= first - 1; lineFeeds != 0; lineFeeds &= lineFeeds - 1)
          startLine(i + firstMarkedByte(lineFeeds) + 1);
        i += firstMarkedByte(others);
        break;
      }
      for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1)
        startLine(i + firstMarkedByte(lineFeeds) + 1);
      i += 8;
    }
    if (i + 8 > limit && limit < size) {
      const double linesPerByte =
          std::min(double(lineStarts_.size()) / double(i), 1.0 / 8);
      lineStarts_.reserve(
          lineStarts_.size() +
          static_cast<std::size_t>(linesPerByte * double(size - i) * 1.05));
      limit = size;
      continue;
    }
    if (i + 8 > size) {
      while (i < size && bytes[i] < 0x80 && bytes[i] != '\r') {
        if (bytes[i] == '\n')
          startLine(i + 1);
        ++i;
      }
    }
    if (i >= size) {
      if (lineStarts_.size() < lineStarts_.capacity() / 2)
        lineStarts_.shrink_to_fit();
      wideLinesBefore_.resize(wideLineBits_.size());
      countWideLines(0, wideLineBits_.size());
      return;
    }
    if (bytes[i] == '\r') {
      const std::size_t line = lineStarts_.size() - 1;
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
    } else { // the first byte of a character that is not ASCII
      const DecodedCharacter character = decodeNonASCII(bytes + i, size - i);
      addWideCharacter(i, character.length, character.replacement);
      i += character.length;
    }
  }
}

void LineIndex::startLine(std::size_t start) {
  while ((std::uint64_t(start) >> 32) > linesBeforeChunk_.size())
    linesBeforeChunk_.push_back(lineStarts_.size());
  lineStarts_.push_back(static_cast<std::uint32_t>(start));
}

void LineIndex::addWideCharacter(std::size_t offset, unsigned length,
                                 bool replacement) {
  const std::size_t line = lineStarts_.size() - 1;
  const std::uint64_t column = offset - lineStart(line);
  if (!bitAt(wideLineBits_, line)) {
    if (line / 64 >= wideLineBits_.size())
      wideLineBits_.resize(line / 64 + 1);
    wideFirstRun_.push_back(wideRuns_.size());
    wideLineBits_[line / 64] |= std::uint64_t(1) << (line % 64);
    const std::uint32_t start = saturateToColumn(column);
    wideRuns_.push_back({start, start, start, start, 1,
                         static_cast<std::uint8_t>(length), replacement});
    return;
  }
  WideRun &last = wideRuns_.back();
  const std::uint64_t lastEnd =
      std::uint64_t(last.column) + std::uint64_t(last.count) * last.length;
  if (lastEnd == column && last.length == length &&
      last.replacement == replacement &&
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
  wideRuns_.push_back({saturateToColumn(column), after(PositionEncoding::utf8),
                       after(PositionEncoding::utf16),
                       after(PositionEncoding::utf32), 1,
                       static_cast<std::uint8_t>(length), replacement});
}

void LineIndex::replace(StringRef head, StringRef tail, std::size_t start,
                        std::size_t end, StringRef replacement) {
  // The lines read again run from the change's line (or the line before,
  // when the change starts a line after a lone "\r", which may meet a "\n"
  // that the change brings) through the line of the byte after it,
  // terminator included (a "\r" that the change leaves last may meet a
  // "\n" there). The bytes on either side of that stretch stay as they
  // are, and so do the lines beyond it.
  std::size_t first = lineContaining(start);
  if (first > 0 && start == lineStart(first) &&
      std::binary_search(linesAfterLoneCR_.begin(), linesAfterLoneCR_.end(),
                         first))
    --first;
  const std::size_t last = lineContaining(end);
  const std::size_t stretchStart = lineStart(first);
  const std::size_t stretchEnd =
      last + 1 < lineCount() ? lineStart(last + 1) : textSize_;
  std::string stretch;
  stretch.reserve(stretchEnd - stretchStart - (end - start) +
                  replacement.size());
  stretch.append(head.data() + stretchStart, start - stretchStart);
  stretch.append(replacement.data(), replacement.size());
  stretch.append(tail.data(), stretchEnd - end);
  LineIndex region;
  region.build(stretch);
  const std::size_t newSize = textSize_ - (end - start) + replacement.size();
  // Before the last line the stretch ends with a terminator, after which
  // its index has an empty line more: the line after the stretch.
  const std::size_t regionLines =
      region.lineCount() - (last + 1 < lineCount() ? 1 : 0);
  if (stretchStart == 0 && stretchEnd == textSize_) {
    const char *textStart = textStart_;
    *this = std::move(region);
    textStart_ = textStart;
    textSize_ = newSize;
    return;
  }
  replaceLines(first, last, region, regionLines, newSize);
}

void LineIndex::replaceLines(std::size_t first, std::size_t last,
                             const LineIndex &region, std::size_t regionLines,
                             std::size_t newSize) {
  const std::size_t oldLines = lineCount();
  const std::size_t removed = last + 1 - first;
  const std::size_t newLines = oldLines - removed + regionLines;
  const auto lineShift = static_cast<std::ptrdiff_t>(regionLines) -
                         static_cast<std::ptrdiff_t>(removed);
  const auto stretchStart = static_cast<std::uint32_t>(lineStart(first));
  const auto byteShift = static_cast<std::uint32_t>(newSize - textSize_);

  const std::size_t widesBegin = wideLinesBefore(first);
  const std::size_t widesEnd = wideLinesBefore(last + 1);
  const auto runOf = [this](std::size_t wide) {
    return wide < wideFirstRun_.size() ? wideFirstRun_[wide] : wideRuns_.size();
  };
  const std::size_t runsBegin = runOf(widesBegin);
  const std::size_t runsEnd = runOf(widesEnd);
  const std::size_t regionWides = region.wideFirstRun_.size();
  const std::size_t regionRuns = region.wideRuns_.size();
  const auto loneBegin = static_cast<std::size_t>(
      std::lower_bound(linesAfterLoneCR_.begin(), linesAfterLoneCR_.end(),
                       first + 1) -
      linesAfterLoneCR_.begin());
  const auto loneEnd = static_cast<std::size_t>(
      std::upper_bound(linesAfterLoneCR_.begin(), linesAfterLoneCR_.end(),
                       last + 1) -
      linesAfterLoneCR_.begin());
  const std::size_t regionLones = region.linesAfterLoneCR_.size();

  // Everything that may allocate comes first; extra words of zero bits
  // change nothing that the index says.
  reserveFor(lineStarts_, newLines);
  const std::size_t blocks = std::max(oldLines, newLines) / kBlockLines + 1;
  if (blockShifts_.size() < blocks)
    blockShifts_.resize(blocks);
  reserveFor(wideRuns_, wideRuns_.size() - (runsEnd - runsBegin) + regionRuns);
  reserveFor(wideFirstRun_,
             wideFirstRun_.size() - (widesEnd - widesBegin) + regionWides);
  reserveFor(linesAfterLoneCR_,
             linesAfterLoneCR_.size() - (loneEnd - loneBegin) + regionLones);
  const std::size_t words = std::max(oldLines, newLines) / 64 + 1;
  if (crlfEndings_.size() < words)
    crlfEndings_.resize(words);
  if (wideLineBits_.size() < words) {
    wideLinesBefore_.reserve(words);
    wideLineBits_.resize(words);
    wideLinesBefore_.resize(words);
  }

  // From here on nothing allocates.
  const auto spliceTable = [](auto &table, std::size_t at, std::size_t count,
                              std::size_t replacements) {
    if (replacements > count)
      table.insert(table.begin() + static_cast<std::ptrdiff_t>(at + count),
                   replacements - count, {});
    else
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(at + replacements),
                  table.begin() + static_cast<std::ptrdiff_t>(at + count));
  };
  // Each block of lines keeps a shift that its entries add: an edit that
  // keeps the number of lines shifts the rest of its own block entry by
  // entry and the blocks after it by their shifts. One that adds or
  // removes lines moves the entries after it to other blocks, so those
  // blocks' shifts go into their entries first.
  const std::size_t firstBlock = first / kBlockLines;
  if (lineShift != 0) {
    for (std::size_t block = firstBlock; block < blockShifts_.size(); ++block) {
      const std::uint32_t shift = blockShifts_[block];
      if (shift == 0)
        continue;
      const std::size_t end = std::min(oldLines, (block + 1) * kBlockLines);
      for (std::size_t line = block * kBlockLines; line < end; ++line)
        lineStarts_[line] += shift;
      blockShifts_[block] = 0;
    }
  }
  if (lineShift == 0 && byteShift != 0) {
    const std::size_t blockEnd = std::min(newLines, (firstBlock + 1) * kBlockLines);
    for (std::size_t line = first + regionLines; line < blockEnd; ++line)
      lineStarts_[line] += byteShift;
    for (std::size_t block = firstBlock + 1; block < blockShifts_.size(); ++block)
      blockShifts_[block] += byteShift;
  }
  spliceTable(lineStarts_, first + 1, removed - 1, regionLines - 1);
  for (std::size_t line = 1; line < regionLines; ++line)
    lineStarts_[first + line] = stretchStart + region.lineStarts_[line] -
                                blockShift((first + line) / kBlockLines);
  if (lineShift != 0)
    for (std::size_t line = first + regionLines; line < newLines; ++line)
      lineStarts_[line] += byteShift;

  spliceBits(crlfEndings_, first, removed, region.crlfEndings_, regionLines,
             oldLines);
  spliceBits(wideLineBits_, first, removed, region.wideLineBits_, regionLines,
             oldLines);
  // The counts change after the edit's words only when lines or lines
  // that are not all ASCII come or go.
  countWideLines(first / 64, lineShift == 0 && regionWides == widesEnd - widesBegin
                                 ? last / 64 + 2
                                 : wideLineBits_.size());

  spliceTable(wideRuns_, runsBegin, runsEnd - runsBegin, regionRuns);
  std::copy(region.wideRuns_.begin(), region.wideRuns_.end(),
            wideRuns_.begin() + static_cast<std::ptrdiff_t>(runsBegin));
  spliceTable(wideFirstRun_, widesBegin, widesEnd - widesBegin, regionWides);
  for (std::size_t wide = 0; wide < regionWides; ++wide)
    wideFirstRun_[widesBegin + wide] = runsBegin + region.wideFirstRun_[wide];
  const std::size_t runShift = regionRuns - (runsEnd - runsBegin);
  if (runShift != 0)
    for (std::size_t wide = widesBegin + regionWides; wide < wideFirstRun_.size();
         ++wide)
      wideFirstRun_[wide] += runShift;

  spliceTable(linesAfterLoneCR_, loneBegin, loneEnd - loneBegin, regionLones);
  for (std::size_t lone = 0; lone < regionLones; ++lone)
    linesAfterLoneCR_[loneBegin + lone] = first + region.linesAfterLoneCR_[lone];
  if (lineShift != 0)
    for (std::size_t lone = loneBegin + regionLones;
         lone < linesAfterLoneCR_.size(); ++lone)
      linesAfterLoneCR_[lone] += static_cast<std::size_t>(lineShift);

  textSize_ = newSize;
}

TRELK_LSP_HOT_PATH std::size_t LineIndex::lineStart(std::size_t line) const noexcept {
  if (lineStarts_.empty()) // the empty text of a default index
    return 0;
  if (!blockShifts_.empty())
    return static_cast<std::uint32_t>(lineStarts_[line] + blockShift(line / kBlockLines));
  const auto chunk = static_cast<std::uint64_t>(
      std::upper_bound(linesBeforeChunk_.begin(), linesBeforeChunk_.end(),
                       line) -
      linesBeforeChunk_.begin());
  return static_cast<std::size_t>(chunk << 32 | lineStarts_[line]);
}

std::size_t LineIndex::linesBeforeChunk(std::uint64_t chunk) const noexcept {
  if (chunk == 0)
    return 0;
  return chunk - 1 < linesBeforeChunk_.size()
             ? linesBeforeChunk_[static_cast<std::size_t>(chunk - 1)]
             : lineStarts_.size();
}

TRELK_LSP_HOT_PATH std::size_t LineIndex::lineEnd(std::size_t line) const noexcept {
  if (line + 1 >= lineStarts_.size())
    return textSize_;
  const bool crlf = line / 64 < crlfEndings_.size() &&
                    ((crlfEndings_[line / 64] >> (line % 64)) & 1);
  return lineStart(line + 1) - (crlf ? 2 : 1);
}

std::size_t LineIndex::lineContaining(std::size_t offset) const noexcept {
  if (lineStarts_.empty()) // the empty text of a default index
    return 0;
  if (!blockShifts_.empty()) {
    // The last block whose first line starts at or before the offset, then
    // the line in it; the blocks' entries compare with their shifts added.
    const auto target = static_cast<std::uint32_t>(offset);
    std::size_t low = 1;
    std::size_t high = (lineStarts_.size() + kBlockLines - 1) / kBlockLines;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (lineStart(middle * kBlockLines) <= target)
        low = middle + 1;
      else
        high = middle;
    }
    const std::size_t block = low - 1;
    const std::uint32_t shift = blockShift(block);
    const auto first = lineStarts_.begin() + static_cast<std::ptrdiff_t>(block * kBlockLines);
    const auto last = lineStarts_.begin() +
                      static_cast<std::ptrdiff_t>(
                          std::min(lineStarts_.size(), (block + 1) * kBlockLines));
    const auto after = std::upper_bound(
        first, last, target, [shift](std::uint32_t value, std::uint32_t stored) {
          return value < static_cast<std::uint32_t>(stored + shift);
        });
    return static_cast<std::size_t>(after - lineStarts_.begin()) - 1;
  }
  // Search the lines that start in the offset's 4 GiB chunk; if none starts
  // there before the offset, the line began in an earlier chunk.
  const std::uint64_t chunk = std::uint64_t(offset) >> 32;
  const auto first = lineStarts_.begin() +
                     static_cast<std::ptrdiff_t>(linesBeforeChunk(chunk));
  const auto last = lineStarts_.begin() +
                    static_cast<std::ptrdiff_t>(linesBeforeChunk(chunk + 1));
  const auto after =
      std::upper_bound(first, last, static_cast<std::uint32_t>(offset));
  return static_cast<std::size_t>(after - lineStarts_.begin()) - 1;
}

TRELK_LSP_HOT_PATH std::size_t LineIndex::wideLinesBefore(std::size_t line) const noexcept {
  const std::size_t word = line / 64;
  if (word >= wideLineBits_.size())
    return wideFirstRun_.size();
  const std::uint64_t below = (std::uint64_t(1) << (line % 64)) - 1;
  return wideLinesBefore_[word] + countBits(wideLineBits_[word] & below);
}

void LineIndex::countWideLines(std::size_t firstWord,
                               std::size_t endWord) noexcept {
  endWord = std::min(endWord, wideLineBits_.size());
  std::size_t count = firstWord == 0 ? 0
                                     : wideLinesBefore_[firstWord - 1] +
                                           countBits(wideLineBits_[firstWord - 1]);
  for (std::size_t word = firstWord; word < endWord; ++word) {
    wideLinesBefore_[word] = count;
    count += countBits(wideLineBits_[word]);
  }
}

TRELK_LSP_HOT_PATH std::pair<const LineIndex::WideRun *, const LineIndex::WideRun *>
LineIndex::runsOfLine(std::size_t line) const noexcept {
  if (!bitAt(wideLineBits_, line))
    return {nullptr, nullptr};
  const std::size_t wide = wideLinesBefore(line);
  const WideRun *runs = wideRuns_.data();
  const std::size_t end = wide + 1 < wideFirstRun_.size()
                              ? wideFirstRun_[wide + 1]
                              : wideRuns_.size();
  return {runs + wideFirstRun_[wide], runs + end};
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
                             PositionEncoding encoding) const noexcept {
  offset = std::min(offset, textSize_);
  const std::size_t line = lineContaining(offset);
  const std::size_t start = lineStart(line);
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
                                            PositionEncoding encoding) const noexcept {
  if (!loc.isValid() || textStart_ == nullptr)
    return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(loc.pointer());
  const auto start = reinterpret_cast<std::uintptr_t>(textStart_);
  if (at < start || at - start > textSize_)
    return std::nullopt;
  return position(static_cast<std::size_t>(at - start), encoding);
}

std::optional<Range> LineIndex::range(SMRange range,
                                      PositionEncoding encoding) const noexcept {
  const std::optional<Position> start = position(range.start, encoding);
  const std::optional<Position> end = position(range.end, encoding);
  if (!start || !end)
    return std::nullopt;
  return Range{*start, *end};
}

std::size_t LineIndex::offset(Position position,
                              PositionEncoding encoding) const noexcept {
  if (position.line < 0)
    return 0;
  const auto line = static_cast<std::size_t>(position.line);
  if (line >= lineCount())
    return textSize_;
  const std::size_t start = lineStart(line);
  const std::size_t length = lineEnd(line) - start;
  const std::uint64_t character = clampToZero(position.character);
  if (!bitAt(wideLineBits_, line))
    return start +
           static_cast<std::size_t>(std::min<std::uint64_t>(character, length));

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

std::size_t LineIndex::byteOffset(Position bytePosition) const noexcept {
  if (bytePosition.line < 0)
    return 0;
  const auto byteLine = static_cast<std::size_t>(bytePosition.line);
  const std::size_t byteLineCount =
      lineStarts_.size() - linesAfterLoneCR_.size();
  if (byteLine >= byteLineCount)
    return textSize_;
  const std::size_t start = lineStart(byteLineToLine(byteLine));
  // The byte line ends at its line feed, one before the next one's start.
  const std::size_t end =
      byteLine + 1 < byteLineCount
          ? lineStart(byteLineToLine(byteLine + 1)) - 1
          : textSize_;
  return start + std::min(clampToZero(bytePosition.character), end - start);
}

Position LineIndex::bytePosition(std::size_t offset) const noexcept {
  offset = std::min(offset, textSize_);
  const std::size_t line = lineContaining(offset);
  const std::size_t loneCRsAbove = static_cast<std::size_t>(
      std::upper_bound(linesAfterLoneCR_.begin(), linesAfterLoneCR_.end(),
                       line) -
      linesAfterLoneCR_.begin());
  const std::size_t byteLine = line - loneCRsAbove;
  const std::size_t start = lineStart(byteLineToLine(byteLine));
  return {saturateToPosition(byteLine), saturateToPosition(offset - start)};
}

Position LineIndex::fromBytePosition(Position bytePosition,
                                     PositionEncoding encoding) const noexcept {
  return position(byteOffset(bytePosition), encoding);
}

Range LineIndex::fromByteRange(const Range &byteRange,
                               PositionEncoding encoding) const noexcept {
  return {fromBytePosition(byteRange.start, encoding),
          fromBytePosition(byteRange.end, encoding)};
}

Position LineIndex::toBytePosition(Position position,
                                   PositionEncoding encoding) const noexcept {
  return bytePosition(offset(position, encoding));
}

Range LineIndex::toByteRange(const Range &range,
                             PositionEncoding encoding) const noexcept {
  return {toBytePosition(range.start, encoding),
          toBytePosition(range.end, encoding)};
}

} // namespace trelk::lsp
