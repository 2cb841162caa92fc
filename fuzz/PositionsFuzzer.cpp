// trelk::lsp::LineIndex against a slow oracle. The input is the text, read
// in place, so that AddressSanitizer sees any read past its end. The oracle
// decodes the text character by character the plain way: a sequence is
// valid as long as it can still become the shortest encoding of a scalar
// value, and each maximal ill-formed subsequence is one U+FFFD. From that
// it knows every byte's position in each encoding, every line's end, and
// every (line, character)'s offset; the index must agree on all of them,
// an offset -> position -> offset trip must land on the character's start,
// and byte positions (lines ended by line feeds only) must convert both ways.
#include "FuzzTarget.h"

#include "trelk/lsp/PositionEncoding.h"

#include <algorithm>
#include <limits>

namespace {

using trelk::StringRef;
using trelk::lsp::LineIndex;
using trelk::lsp::Position;
using trelk::lsp::PositionEncoding;

constexpr PositionEncoding kEncodings[] = {
    PositionEncoding::utf8, PositionEncoding::utf16, PositionEncoding::utf32};
constexpr std::size_t kMaxText = 4096;

// Whether the first `taken` bytes of a sequence of `total` bytes, whose
// payload bits so far are `bits`, can still end as a valid character: the
// values it could become must reach the shortest form's range for `total`
// bytes, outside the surrogates.
bool canBecomeValid(std::uint32_t bits, int taken, int total) {
  const int missing = 6 * (total - taken);
  const std::uint32_t low = bits << missing;
  const std::uint32_t high = low + ((std::uint32_t(1) << missing) - 1);
  const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::uint32_t maximum[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
  const std::uint32_t from = std::max(low, minimum[total]);
  const std::uint32_t to = std::min(high, maximum[total]);
  if (from > to)
    return false;
  return from < 0xD800 || to > 0xDFFF; // not all surrogates
}

struct Character {
  std::size_t start;
  std::size_t length;
  bool replacement;
  bool terminator; // "\n", "\r\n" or a lone "\r"
};

std::vector<Character> decode(StringRef text) {
  std::vector<Character> characters;
  const auto byteAt = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byteAt(i);
    if (lead == '\r' || lead == '\n') {
      const bool crlf =
          lead == '\r' && i + 1 < text.size() && byteAt(i + 1) == '\n';
      characters.push_back({i, crlf ? 2u : 1u, false, true});
      i += crlf ? 2 : 1;
      continue;
    }
    int total = 1;
    std::uint32_t bits = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
      total = 4;
      bits = lead & 0x07;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      total = 3;
      bits = lead & 0x0F;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      total = 2;
      bits = lead & 0x1F;
    } else if (lead >= 0x80) {
      total = 0; // a continuation byte or 0xF8-0xFF cannot start one
    }
    if (total == 1) {
      characters.push_back({i, 1, false, false});
      ++i;
      continue;
    }
    int taken = 1;
    if (total != 0 && canBecomeValid(bits, 1, total)) {
      while (taken < total && i + taken < text.size()) {
        const unsigned char next = byteAt(i + taken);
        if ((next & 0xC0) != 0x80 ||
            !canBecomeValid(bits << 6 | (next & 0x3F), taken + 1, total))
          break;
        bits = bits << 6 | (next & 0x3F);
        ++taken;
      }
    }
    characters.push_back({i, static_cast<std::size_t>(taken),
                          taken != total, false});
    i += static_cast<std::size_t>(taken);
  }
  return characters;
}

std::int32_t unitsOf(const Character &c, PositionEncoding encoding) {
  if (c.replacement)
    return encoding == PositionEncoding::utf8 ? 3 : 1;
  switch (encoding) {
  case PositionEncoding::utf8:
    return static_cast<std::int32_t>(c.length);
  case PositionEncoding::utf16:
    return c.length == 4 ? 2 : 1;
  case PositionEncoding::utf32:
    break;
  }
  return 1;
}

void checkEncoding(const LineIndex &index, StringRef text,
                   const std::vector<Character> &characters,
                   PositionEncoding encoding) {
  // Every byte's position and character start, every line's characters.
  std::vector<Position> positionOf(text.size() + 1);
  std::vector<std::size_t> startOf(text.size() + 1);
  std::vector<std::vector<std::size_t>> lineOffsets(1); // per unit
  Position at{0, 0};
  for (const Character &c : characters) {
    for (std::size_t i = c.start; i < c.start + c.length; ++i) {
      positionOf[i] = at;
      startOf[i] = c.start;
    }
    if (c.terminator) {
      lineOffsets.back().push_back(c.start); // the line's end
      lineOffsets.emplace_back();
      at = {at.line + 1, 0};
      continue;
    }
    for (std::int32_t unit = 0; unit < unitsOf(c, encoding); ++unit)
      lineOffsets.back().push_back(c.start);
    at.character += unitsOf(c, encoding);
  }
  positionOf[text.size()] = at;
  startOf[text.size()] = text.size();
  lineOffsets.back().push_back(text.size());

  FUZZ_CHECK(index.lineCount() == lineOffsets.size());
  for (std::size_t offset = 0; offset <= text.size() + 2; ++offset) {
    const std::size_t clamped = std::min(offset, text.size());
    const Position position = index.position(offset, encoding);
    FUZZ_CHECK(position == positionOf[clamped]);
    FUZZ_CHECK(index.offset(position, encoding) == startOf[clamped]);
  }
  for (std::size_t line = 0; line < lineOffsets.size(); ++line) {
    const std::vector<std::size_t> &offsets = lineOffsets[line];
    for (std::size_t unit = 0; unit <= offsets.size() + 1; ++unit) {
      const Position position{static_cast<std::int32_t>(line),
                              static_cast<std::int32_t>(unit)};
      FUZZ_CHECK(index.offset(position, encoding) ==
                 offsets[std::min(unit, offsets.size() - 1)]);
    }
    FUZZ_CHECK(index.offset({static_cast<std::int32_t>(line),
                             std::numeric_limits<std::int32_t>::max()},
                            encoding) == offsets.back());
    FUZZ_CHECK(index.offset({static_cast<std::int32_t>(line), -1},
                            encoding) == offsets.front());
  }
  const auto lastLine = static_cast<std::int32_t>(lineOffsets.size());
  FUZZ_CHECK(index.offset({lastLine, 0}, encoding) == text.size());
  FUZZ_CHECK(index.offset({-1, 0}, encoding) == 0);
}

// Byte positions: lines end at line feeds only, columns count bytes.
void checkBytePositions(const LineIndex &index, StringRef text) {
  std::vector<std::size_t> byteLineStarts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n')
      byteLineStarts.push_back(i + 1);
  for (std::size_t offset = 0; offset <= text.size(); ++offset) {
    const std::size_t line = static_cast<std::size_t>(
        std::upper_bound(byteLineStarts.begin(), byteLineStarts.end(),
                         offset) -
        byteLineStarts.begin() - 1);
    const Position expected{static_cast<std::int32_t>(line),
                            static_cast<std::int32_t>(
                                offset - byteLineStarts[line])};
    FUZZ_CHECK(index.bytePosition(offset) == expected);
    FUZZ_CHECK(index.byteOffset(expected) == offset);
    for (PositionEncoding encoding : kEncodings)
      FUZZ_CHECK(index.fromBytePosition(expected, encoding) ==
                 index.position(offset, encoding));
  }
  for (std::size_t line = 0; line < byteLineStarts.size(); ++line) {
    const std::size_t end = line + 1 < byteLineStarts.size()
                                ? byteLineStarts[line + 1] - 1
                                : text.size();
    FUZZ_CHECK(index.byteOffset({static_cast<std::int32_t>(line),
                                 std::numeric_limits<std::int32_t>::max()}) ==
               end);
  }
  FUZZ_CHECK(index.byteOffset(
                 {static_cast<std::int32_t>(byteLineStarts.size()), 0}) ==
             text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size > kMaxText)
    return 0;
  const StringRef text = ozmet::fuzz::asText(data, size);
  const LineIndex index(text);
  FUZZ_CHECK(index.textSize() == text.size());
  const std::vector<Character> characters = decode(text);
  for (PositionEncoding encoding : kEncodings)
    checkEncoding(index, text, characters, encoding);
  checkBytePositions(index, text);

  // A copy describes the same text; a location converts as its offset.
  const LineIndex copy = index;
  for (PositionEncoding encoding : kEncodings) {
    const auto end = copy.position(trelk::SMLoc::fromPointer(text.end()), encoding);
    FUZZ_CHECK(text.data() == nullptr ||
               end == index.position(text.size(), encoding));
  }
  return 0;
}
