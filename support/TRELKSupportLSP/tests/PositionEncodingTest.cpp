#include "trelk/lsp/PositionEncoding.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/mman.h>
#include <cstring>
#include <string>
#include <vector>

namespace trelk::lsp {
namespace {

constexpr PositionEncoding kEncodings[] = {
    PositionEncoding::utf8, PositionEncoding::utf16, PositionEncoding::utf32};

std::string show(const Position &p) {
  return std::to_string(p.line) + ":" + std::to_string(p.character);
}

std::string show(const Range &r) { return show(r.start) + "-" + show(r.end); }

// Per encoding, in the order of kEncodings.
template <typename T> struct InEach {
  T utf8, utf16, utf32;
  const T &operator[](PositionEncoding encoding) const {
    return encoding == PositionEncoding::utf8    ? utf8
           : encoding == PositionEncoding::utf16 ? utf16
                                                 : utf32;
  }
};

TEST(PositionEncodingTest, NamesBothWays) {
  const struct {
    PositionEncoding encoding;
    StringRef name;
  } cases[] = {{PositionEncoding::utf8, "utf-8"},
               {PositionEncoding::utf16, "utf-16"},
               {PositionEncoding::utf32, "utf-32"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.str());
    EXPECT_EQ(positionEncodingName(c.encoding), c.name);
    EXPECT_EQ(positionEncodingFromName(c.name), c.encoding);
  }
  for (StringRef unknown : {"", "UTF-16", "utf16", "utf-16 ", "utf-7"}) {
    SCOPED_TRACE(unknown.str());
    EXPECT_EQ(positionEncodingFromName(unknown), std::nullopt);
  }
}

TEST(LineIndexTest, OffsetToPosition) {
  const struct Case {
    std::string text;
    std::size_t offset;
    InEach<Position> position;
  } cases[] = {
      {"abc", 0, {{0, 0}, {0, 0}, {0, 0}}},
      {"abc", 2, {{0, 2}, {0, 2}, {0, 2}}},
      {"abc", 3, {{0, 3}, {0, 3}, {0, 3}}},
      {"abc", 9, {{0, 3}, {0, 3}, {0, 3}}}, // past the text: its end
      {"", 0, {{0, 0}, {0, 0}, {0, 0}}},
      {"", 5, {{0, 0}, {0, 0}, {0, 0}}},
      // 2, 3 and 4 bytes; an offset inside gives the character's start.
      {"a\xC3\xA9" "b", 2, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\xC3\xA9" "b", 3, {{0, 3}, {0, 2}, {0, 2}}},
      {"a\xE2\x82\xAC" "b", 3, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\xE2\x82\xAC" "b", 4, {{0, 4}, {0, 2}, {0, 2}}},
      {"a\xF0\x9F\x98\x80" "b", 2, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\xF0\x9F\x98\x80" "b", 5, {{0, 5}, {0, 3}, {0, 2}}},
      {"a\xF0\x9F\x98\x80" "b", 6, {{0, 6}, {0, 4}, {0, 3}}},
      // Runs of alike characters, and runs that follow each other.
      {"\xC3\xA9\xC3\xA9\xC3\xA9" "b", 4, {{0, 4}, {0, 2}, {0, 2}}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9" "b", 5, {{0, 4}, {0, 2}, {0, 2}}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b", 9,
       {{0, 9}, {0, 4}, {0, 3}}},
      {"\xC3\xA9-\xC3\xA9--\xF0\x9F\x98\x80-" "b", 12,
       {{0, 12}, {0, 8}, {0, 7}}},
      // Each maximal ill-formed subsequence is one U+FFFD.
      {"a\xFF" "b", 1, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\xFF" "b", 2, {{0, 4}, {0, 2}, {0, 2}}},
      {"a\xFF" "b", 3, {{0, 5}, {0, 3}, {0, 3}}},
      {"a\xE6\x97" "b", 2, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\xE6\x97" "b", 3, {{0, 4}, {0, 2}, {0, 2}}},
      {"a\xE6\x97" "b", 4, {{0, 5}, {0, 3}, {0, 3}}},
      {"a\xC0\x80" "b", 2, {{0, 4}, {0, 2}, {0, 2}}},
      {"a\xC0\x80" "b", 4, {{0, 8}, {0, 4}, {0, 4}}},
      {"a\xED\xA0\x80" "b", 3, {{0, 7}, {0, 3}, {0, 3}}},
      {"a\xED\xA0\x80" "b", 5, {{0, 11}, {0, 5}, {0, 5}}},
      {"\xF0\x9F\x98", 3, {{0, 3}, {0, 1}, {0, 1}}}, // cut off by the end
      {"\xF4\x90\x80\x80", 4, {{0, 12}, {0, 4}, {0, 4}}}, // past U+10FFFF
      {"\xE0\x80\x80", 3, {{0, 9}, {0, 3}, {0, 3}}},      // overlong
      // Line endings: "\n", "\r\n", a lone "\r"; never between \r and \n.
      {"a\nbc", 2, {{1, 0}, {1, 0}, {1, 0}}},
      {"a\nbc", 4, {{1, 2}, {1, 2}, {1, 2}}}, // no final line feed
      {"a\n", 2, {{1, 0}, {1, 0}, {1, 0}}},
      {"a\r\nb", 1, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\r\nb", 2, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\r\nb", 3, {{1, 0}, {1, 0}, {1, 0}}},
      {"a\rb", 1, {{0, 1}, {0, 1}, {0, 1}}},
      {"a\rb", 2, {{1, 0}, {1, 0}, {1, 0}}},
      {"\r\r\n", 1, {{1, 0}, {1, 0}, {1, 0}}},
      {"\r\r\n", 2, {{1, 0}, {1, 0}, {1, 0}}},
      {"\r\r\n", 3, {{2, 0}, {2, 0}, {2, 0}}},
      {"\n\r", 2, {{2, 0}, {2, 0}, {2, 0}}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", 3, {{0, 2}, {0, 1}, {0, 1}}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", 8, {{1, 4}, {1, 2}, {1, 1}}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", 9, {{1, 5}, {1, 3}, {1, 2}}},
      {std::string("a\0\xC3\xA9", 4), 4, {{0, 4}, {0, 3}, {0, 3}}},
  };
  for (const Case &c : cases) {
    const LineIndex index(c.text);
    for (PositionEncoding encoding : kEncodings) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " at " +
                   std::to_string(c.offset) + " in " +
                   positionEncodingName(encoding).str());
      EXPECT_EQ(show(index.position(c.offset, encoding)),
                show(c.position[encoding]));
    }
  }
}

TEST(LineIndexTest, PositionToOffset) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const struct Case {
    std::string text;
    Position position;
    InEach<std::size_t> offset;
  } cases[] = {
      {"abc", {0, 2}, {2, 2, 2}},
      {"abc", {0, 9}, {3, 3, 3}},   // past the line's end: its end
      {"abc", {5, 0}, {3, 3, 3}},   // past the last line: the text's end
      {"abc", {-1, -1}, {0, 0, 0}}, // a negative line: offset 0
      {"abc", {-1, 2}, {0, 0, 0}},  // whatever the character
      {"ab\ncd", {-5, kMax}, {0, 0, 0}},
      {"ab\ncd", {1, -1}, {3, 3, 3}}, // a negative character counts as 0
      {"ab\ncd", {7, -1}, {5, 5, 5}}, // past the last line: the end
      {"abc", {0, kMax}, {3, 3, 3}},
      {"", {0, 0}, {0, 0, 0}},
      {"", {0, 3}, {0, 0, 0}},
      {"", {1, 0}, {0, 0, 0}},
      {"a\xC3\xA9" "b", {0, 2}, {1, 3, 3}},
      {"a\xC3\xA9" "b", {0, 3}, {3, 4, 4}},
      {"a\xE2\x82\xAC" "b", {0, 2}, {1, 4, 4}},
      {"a\xE2\x82\xAC" "b", {0, 4}, {4, 5, 5}},
      // Inside a surrogate pair (UTF-16) or a sequence (UTF-8): its start.
      {"a\xF0\x9F\x98\x80" "b", {0, 2}, {1, 1, 5}},
      {"a\xF0\x9F\x98\x80" "b", {0, 3}, {1, 5, 6}},
      {"a\xF0\x9F\x98\x80" "b", {0, 5}, {5, 6, 6}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9" "b", {0, 2}, {2, 4, 4}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9" "b", {0, 3}, {2, 6, 6}},
      {"\xC3\xA9-\xC3\xA9--\xF0\x9F\x98\x80-" "b", {0, 6}, {6, 7, 11}},
      {"\xC3\xA9-\xC3\xA9--\xF0\x9F\x98\x80-" "b", {0, 5}, {5, 7, 7}},
      // A U+FFFD is 3 UTF-8 units; inside one means its start.
      {"a\xFF" "b", {0, 2}, {1, 2, 2}},
      {"a\xFF" "b", {0, 3}, {1, 3, 3}},
      {"a\xFF" "b", {0, 4}, {2, 3, 3}},
      {"a\xE6\x97" "b", {0, 2}, {1, 3, 3}},
      {"a\xE6\x97" "b", {0, 4}, {3, 4, 4}},
      {"a\xC0\x80" "b", {0, 2}, {1, 2, 2}},
      {"a\xC0\x80" "b", {0, 3}, {1, 3, 3}},
      {"a\xC0\x80" "b", {0, 4}, {2, 4, 4}},
      {"a\xC0\x80" "b", {0, 7}, {3, 4, 4}},
      {"a\xED\xA0\x80" "b", {0, 4}, {2, 4, 4}},
      {"a\xED\xA0\x80" "b", {0, 5}, {2, 5, 5}},
      {"\xC3\xA9", {0, kMax}, {2, 2, 2}},
      // Line ends never fall between "\r" and "\n".
      {"a\r\nb", {0, 1}, {1, 1, 1}},
      {"a\r\nb", {0, 5}, {1, 1, 1}},
      {"a\r\nb", {1, 0}, {3, 3, 3}},
      {"a\r\nb", {1, 7}, {4, 4, 4}},
      {"a\r\nb", {2, 0}, {4, 4, 4}},
      {"a\rb\nc", {0, 3}, {1, 1, 1}},
      {"a\rb\nc", {1, 0}, {2, 2, 2}},
      {"a\rb\nc", {1, 1}, {3, 3, 3}},
      {"a\rb\nc", {2, 0}, {4, 4, 4}},
      {"a\n", {0, 4}, {1, 1, 1}},
      {"a\n", {1, 0}, {2, 2, 2}},
      {"a\n", {1, 4}, {2, 2, 2}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", {0, 9}, {2, 2, 2}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", {1, 1}, {4, 4, 8}},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80x", {1, 2}, {4, 8, 9}},
  };
  for (const Case &c : cases) {
    const LineIndex index(c.text);
    for (PositionEncoding encoding : kEncodings) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " at " +
                   show(c.position) + " in " +
                   positionEncodingName(encoding).str());
      EXPECT_EQ(index.offset(c.position, encoding), c.offset[encoding]);
    }
  }
}

TEST(LineIndexTest, LibraryRangesToEncodedAndBack) {
  const struct Case {
    std::string text;
    Range byteRange;
    InEach<Range> encoded;
    bool roundTrips; // whether the encoded range gives byteRange back
  } cases[] = {
      // A link to the name of `include "é😀.inc"`.
      {"include \"\xC3\xA9\xF0\x9F\x98\x80.inc\"",
       {{0, 8}, {0, 20}},
       {{{0, 8}, {0, 20}}, {{0, 8}, {0, 17}}, {{0, 8}, {0, 16}}},
       true},
      {"a\n\xC3\xA9\"x\"",
       {{1, 2}, {1, 5}},
       {{{1, 2}, {1, 5}}, {{1, 1}, {1, 4}}, {{1, 1}, {1, 4}}},
       true},
      // A lone "\r" ends a client's line but not a byte line.
      {"a\rb \"x\"",
       {{0, 4}, {0, 7}},
       {{{1, 2}, {1, 5}}, {{1, 2}, {1, 5}}, {{1, 2}, {1, 5}}},
       true},
      {"a\r\rb\nc",
       {{0, 3}, {1, 0}},
       {{{2, 0}, {3, 0}}, {{2, 0}, {3, 0}}, {{2, 0}, {3, 0}}},
       true},
      {"a\r\rb\nc",
       {{0, 2}, {1, 1}},
       {{{1, 0}, {3, 1}}, {{1, 0}, {3, 1}}, {{1, 0}, {3, 1}}},
       true},
      // Byte columns past a byte line's end stop at its line feed.
      {"a\r\rb\nc",
       {{0, 9}, {2, 0}},
       {{{2, 1}, {3, 1}}, {{2, 1}, {3, 1}}, {{2, 1}, {3, 1}}},
       false},
      // "\r\n": the "\r" is a byte of the line; its "\n" is the line's end.
      {"ab\r\ncd",
       {{0, 2}, {1, 1}},
       {{{0, 2}, {1, 1}}, {{0, 2}, {1, 1}}, {{0, 2}, {1, 1}}},
       true},
      {"ab\r\ncd",
       {{0, 3}, {0, 9}},
       {{{0, 2}, {0, 2}}, {{0, 2}, {0, 2}}, {{0, 2}, {0, 2}}},
       false},
      // An end inside a character moves to its start.
      {"\xF0\x9F\x98\x80",
       {{0, 1}, {0, 4}},
       {{{0, 0}, {0, 4}}, {{0, 0}, {0, 2}}, {{0, 0}, {0, 1}}},
       false},
      {"", {{0, 0}, {0, 0}}, {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}, true},
      {"x", {{0, 0}, {3, 3}}, {{{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}}, false},
  };
  for (const Case &c : cases) {
    const LineIndex index(c.text);
    for (PositionEncoding encoding : kEncodings) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " " + show(c.byteRange) +
                   " in " + positionEncodingName(encoding).str());
      const Range encoded = index.fromByteRange(c.byteRange, encoding);
      EXPECT_EQ(show(encoded), show(c.encoded[encoding]));
      if (c.roundTrips) {
        EXPECT_EQ(show(index.toByteRange(encoded, encoding)),
                  show(c.byteRange));
      }
    }
  }
}

TEST(LineIndexTest, BytePositionsOfOffsets) {
  const struct {
    std::string text;
    std::size_t offset;
    Position bytePosition;
  } cases[] = {
      {"ab\ncd", 4, {1, 1}},      {"ab\ncd", 9, {1, 2}},
      {"a\r\rb\nc", 3, {0, 3}},   {"a\r\rb\nc", 5, {1, 0}},
      {"a\r\nb", 2, {0, 2}},      {"", 0, {0, 0}},
      {"\xC3\xA9x", 1, {0, 1}}, // bytes, inside a character or not
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at " +
                 std::to_string(c.offset));
    const LineIndex index(c.text);
    EXPECT_EQ(show(index.bytePosition(c.offset)), show(c.bytePosition));
    EXPECT_EQ(index.byteOffset(c.bytePosition), std::min(c.offset, c.text.size()));
  }
  // A negative line is offset 0 whatever the character, a negative
  // character the line's start.
  const LineIndex index(StringRef("ab\ncd"));
  EXPECT_EQ(index.byteOffset({-1, 2}), 0u);
  EXPECT_EQ(index.byteOffset({1, -2}), 3u);
}

TEST(LineIndexTest, LineCounts) {
  const struct {
    std::string text;
    std::size_t lines;
  } cases[] = {{"", 1},        {"a", 1},      {"a\n", 2},
               {"a\r\nb", 2},  {"\r\r\n", 3}, {"a\r\nb\rc\n", 4},
               {"\n\n\n", 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const LineIndex index(c.text);
    EXPECT_EQ(index.lineCount(), c.lines);
    EXPECT_EQ(index.textSize(), c.text.size());
  }
  const LineIndex empty;
  EXPECT_EQ(empty.lineCount(), 1u);
  EXPECT_EQ(empty.textSize(), 0u);
  EXPECT_EQ(empty.offset({3, 3}, PositionEncoding::utf16), 0u);
  EXPECT_EQ(show(empty.position(7, PositionEncoding::utf16)), "0:0");
  EXPECT_EQ(empty.position(SMLoc::fromPointer("x"), PositionEncoding::utf16),
            std::nullopt);
  // The default index allocates nothing; it converts as the index of "".
  EXPECT_EQ(empty.byteOffset({2, 5}), 0u);
  EXPECT_EQ(show(empty.bytePosition(9)), "0:0");
  EXPECT_EQ(show(empty.toBytePosition({1, 1}, PositionEncoding::utf8)), "0:0");
  EXPECT_FALSE(empty.outOfMemory());
  EXPECT_FALSE(LineIndex("").outOfMemory());
}

TEST(LineIndexTest, LocationsInTheText) {
  const std::string text = "a\n\xC3\xA9" "b";
  const LineIndex index(text);
  const char *start = text.c_str();
  const auto at = [&](std::size_t offset) {
    return SMLoc::fromPointer(start + offset);
  };
  const struct {
    SMLoc loc;
    std::optional<Position> utf16;
  } cases[] = {
      {at(0), Position{0, 0}},
      {at(4), Position{1, 1}},
      {at(5), Position{1, 2}}, // the NUL byte after the text
      {at(6), std::nullopt},
      {SMLoc::fromPointer(start - 1), std::nullopt},
      {SMLoc(), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<const void *>(c.loc.pointer()));
    EXPECT_EQ(index.position(c.loc, PositionEncoding::utf16), c.utf16);
  }
  EXPECT_EQ(index.range(SMRange(at(2), at(5)), PositionEncoding::utf16),
            (Range{{1, 0}, {1, 2}}));
  EXPECT_EQ(index.range(SMRange(at(2), at(6)), PositionEncoding::utf16),
            std::nullopt);
  EXPECT_EQ(index.range(SMRange(), PositionEncoding::utf16), std::nullopt);
}

// Past the first 64 KiB the index sizes its line table from what it saw;
// every line must still be found, whatever the lines that follow are like.
TEST(LineIndexTest, TextsLongerThanTheSample) {
  const StringRef kLines[] = {"\xC3\xA9\n", "ab\r\n", "\r",
                             "\xF0\x9F\x98\x80\n", "x\xFF\n"};
  std::string text;
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; text.size() < (256 << 10); ++i) {
    // Longer lines first, then shorter than the sample's.
    text += text.size() < (64 << 10) ? std::string(40, 'a') + "\n"
                                     : kLines[i % 5].str();
    starts.push_back(text.size());
  }
  const LineIndex index(text);
  ASSERT_EQ(index.lineCount(), starts.size());
  for (std::size_t line = 0; line < starts.size(); ++line) {
    SCOPED_TRACE(line);
    const Position start{static_cast<std::int32_t>(line), 0};
    EXPECT_EQ(index.position(starts[line], PositionEncoding::utf16), start);
    EXPECT_EQ(index.offset(start, PositionEncoding::utf16), starts[line]);
  }
}

// Line starts past 4 GiB: a mapping of zero pages (never backed by memory)
// with a few line feeds and characters written past that mark.
TEST(LineIndexTest, TextsOfMoreThanFourGibibytes) {
#if defined(__SANITIZE_THREAD__)
  // The test has no threads, and ThreadSanitizer's checks of 4 GiB of
  // reads take most of a minute.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  constexpr std::size_t kFourGiB = std::size_t(1) << 32;
  constexpr std::size_t kSize = kFourGiB + (1 << 20);
  void *mapping = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED)
    GTEST_SKIP() << "no room for a mapping of 4 GiB";
  char *text = static_cast<char *>(mapping);
  text[kFourGiB - 2] = '\n';           // line 1 starts 1 byte before 4 GiB
  text[kFourGiB + 5] = '\n';           // line 2 starts past it
  std::memcpy(text + kFourGiB + 7, "\xC3\xA9\r\n", 4); // line 3 after that
  const LineIndex index(StringRef(text, kSize));
  ::munmap(mapping, kSize);

  EXPECT_EQ(index.lineCount(), 4u);
  const struct {
    std::size_t offset;
    Position utf16;
  } cases[] = {
      {kFourGiB - 2, {0, std::numeric_limits<std::int32_t>::max()}},
      {kFourGiB - 1, {1, 0}},
      {kFourGiB + 5, {1, 6}},
      {kFourGiB + 6, {2, 0}},
      {kFourGiB + 9, {2, 2}}, // past the "é", at the "\r"
      {kFourGiB + 11, {3, 0}},
      {kSize, {3, (1 << 20) - 11}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(index.position(c.offset, PositionEncoding::utf16), c.utf16);
    if (c.utf16.line != 0) { // line 0's column is past what a Position holds
      EXPECT_EQ(index.offset(c.utf16, PositionEncoding::utf16), c.offset);
    }
  }
  EXPECT_EQ(index.byteOffset({2, 1}), kFourGiB + 7);
  EXPECT_EQ(index.bytePosition(kFourGiB + 7), (Position{2, 1}));
}

// A run holds at most 65535 characters; longer runs continue in the next.
TEST(LineIndexTest, LongRunsOfAlikeCharacters) {
  std::string text;
  for (int i = 0; i < 70000; ++i)
    text += "\xE2\x82\xAC";
  text += "x";
  const LineIndex index(text);
  const struct {
    std::size_t offset;
    InEach<std::int32_t> character;
  } cases[] = {{0, {0, 0, 0}},
               {3 * 65535, {3 * 65535, 65535, 65535}},
               {3 * 65536 + 1, {3 * 65536, 65536, 65536}},
               {3 * 70000, {3 * 70000, 70000, 70000}},
               {3 * 70000 + 1, {3 * 70000 + 1, 70001, 70001}}};
  for (const auto &c : cases) {
    for (PositionEncoding encoding : kEncodings) {
      SCOPED_TRACE(std::to_string(c.offset) + " in " +
                   positionEncodingName(encoding).str());
      const Position position = index.position(c.offset, encoding);
      EXPECT_EQ(position.character, c.character[encoding]);
      EXPECT_EQ(index.offset(position, encoding), c.offset / 3 * 3 +
                                                      (c.offset > 3 * 70000));
    }
  }
}

} // namespace
} // namespace trelk::lsp
