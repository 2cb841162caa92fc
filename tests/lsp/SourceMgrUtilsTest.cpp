#include "lsp/SourceMgrUtils.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ozmet::lsp {
namespace {

using trelk::SMLoc;
using trelk::SMRange;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::TextBuffer;
using trelk::lsp::Position;
using trelk::lsp::Range;

// ---- Token ranges ----

// The length of the token at the start of `text`, or -1 for the null range.
std::ptrdiff_t tokenLength(const std::string &text, StringRef extra = "") {
  const SMRange range =
      convertTokenLocToRange(SMLoc::fromPointer(text.c_str()), extra);
  EXPECT_EQ(range.start.pointer(), text.c_str());
  return range.end.pointer() - range.start.pointer();
}

TEST(TokenRangeTest, StringLiterals) {
  struct Case {
    std::string text;
    std::ptrdiff_t length;
  } cases[] = {
      {"\"", 1},                 // the opening quote alone
      {"\"abc\" rest", 5},       // both quotes inside
      {"\"\"", 2},
      {"\"ab\nc\"", 4},          // a line feed ends it, and is inside
      {"\"ab\rc\" x", 6},        // a carriage return is an ordinary byte
      {"\"ab\rc", 5},            // ... and the literal runs to the end
      {"\"\vx", 2},
      {"\"\fx", 2},
      {"\"a\\\"b\" x", 6},       // an escaped quote does not end it
      {"\"\\n\\t\\\\\" x", 8},   // each simple escape is a pair
      {"\"a\\41\" x", 6},        // a hex escape is three bytes
      {"\"a\\x41\"", 3},         // \x is no escape: the token ends after '\'
      {"\"a\\4z\"", 3},          // one hex digit is no escape either
      {"\"a\\", 3},              // a backslash at the end of the text
      {"\"a\\Fb\"", 6},
      {"\"a\\q\"", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(tokenLength(c.text), c.length);
    EXPECT_EQ(tokenLength(c.text, "\"\\"), c.length); // extra bytes don't apply
  }
}

TEST(TokenRangeTest, IdentifierLikeTokens) {
  struct Case {
    std::string text;
    std::string extra;
    std::ptrdiff_t length;
  } cases[] = {
      {"foo_bar1 x", "", 8},
      {"%x.y ", ".", 4},
      {"%x.y ", "", 2},
      {"%x.y ", "..", 4},  // a set: repetition makes no difference
      {" ab", "", 3},      // the first byte is never tested
      {"\nab", "", 3},
      {"9a-", "", 2},
      {"a", "", 1},
      {"a\x80" "b", "", 1},   // not alphanumeric in the C locale
      {"a\x80" "b", "\x80", 3},
      {"a-b", std::string("\0-", 2), 3},
      {std::string("a\0b", 3), std::string("\0", 1), 1}, // NUL never continues
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(tokenLength(c.text, c.extra), c.length);
  }
}

TEST(TokenRangeTest, NullAndNulLocations) {
  const SMRange null = convertTokenLocToRange(SMLoc(), "");
  EXPECT_FALSE(null.start.isValid());
  EXPECT_FALSE(null.end.isValid());
  EXPECT_FALSE(contains(null, SMLoc()));
  const char text[] = "ab";
  const SMLoc nul = SMLoc::fromPointer(text + 2);
  const SMRange empty = convertTokenLocToRange(nul, "");
  EXPECT_EQ(empty.start, nul);
  EXPECT_EQ(empty.end, nul);
  EXPECT_FALSE(contains(empty, nul));
}

TEST(TokenRangeTest, ContainsIsHalfOpen) {
  const char text[] = "abcd";
  const SMRange range(SMLoc::fromPointer(text + 1), SMLoc::fromPointer(text + 3));
  EXPECT_FALSE(contains(range, SMLoc::fromPointer(text)));
  EXPECT_TRUE(contains(range, SMLoc::fromPointer(text + 1)));
  EXPECT_TRUE(contains(range, SMLoc::fromPointer(text + 2)));
  EXPECT_FALSE(contains(range, SMLoc::fromPointer(text + 3)));
  EXPECT_FALSE(contains(range, SMLoc()));
}

// ---- The token under a cursor ----

// The bytes 0x80-0xFF, which keep UTF-8 identifiers whole.
std::string highBytes() {
  std::string bytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    bytes += static_cast<char>(byte);
  return bytes;
}

// A text buffer over bytes that the caller owns, so that a test can put
// token bytes right before the text.
class BorrowedBuffer : public TextBuffer {
public:
  BorrowedBuffer(const char *start, std::size_t size) : TextBuffer(start, size) {}
  StringRef name() const override { return "/borrowed"; }
};

// `marked` is a buffer's text with one '@' where the location goes; gives
// the token found there, or "<null>" for the null range.
std::string tokenUnder(std::string marked, StringRef extra) {
  const std::size_t at = marked.find('@');
  marked.erase(at, 1);
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("before", "/other"), SMLoc());
  sm.addBuffer(TextBuffer::fromString(marked, "/main"), SMLoc());
  const char *text = sm.buffer(2).text().data();
  const SMRange range = findTokenRangeAt(sm, SMLoc::fromPointer(text + at), extra);
  if (!range.isValid())
    return "<null>";
  EXPECT_TRUE(contains(range, SMLoc::fromPointer(text + at)));
  return std::string(range.start.pointer(), range.end.pointer());
}

TEST(TokenUnderCursorTest, WholeTokensAroundTheLocation) {
  const std::string high = highBytes();
  const struct {
    std::string marked;
    std::string extra;
    std::string token;
  } cases[] = {
      {"foo b@ar baz", "", "bar"},
      {"@foo", "", "foo"},
      {"fo@o", "", "foo"},
      {"_a9@_ x", "", "_a9_"},
      {"a.@b", "", "b"},
      {"a.@b", ".", "a.b"},
      {"a@.b", ".", "a.b"},
      {"x = \"na@me\"", "", "name"}, // the word inside a literal
      {std::string("ab\0c@d", 6), "", "cd"}, // NUL never continues a token
      {std::string("ab\0c@d", 6), std::string("\0", 1), "cd"},
      // UTF-8 identifiers stay whole with the bytes 0x80-0xFF as extra.
      {"\xC3\xB1" "a@me", high, "\xC3\xB1" "ame"},
      {"\xC3@\xB1" "ame", high, "\xC3\xB1" "ame"},
      {"@\xC3\xB1" "ame", high, "\xC3\xB1" "ame"},
      {"caf\xC3@\xA9 x", high, "caf\xC3\xA9"},
      {"\xC3\xB1" "a@me", "", "ame"}, // without them, only the ASCII part
      // Bytes that continue no token.
      {"foo@ bar", "", "<null>"},
      {"foo@", "", "<null>"}, // the NUL byte after the text
      {"@\"x\"", "", "<null>"},
      {"a@.b", "", "<null>"},
      {"\xC3@\xB1", "", "<null>"},
      {"@", "", "<null>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.marked));
    EXPECT_EQ(tokenUnder(c.marked, c.extra), c.token);
  }
}

TEST(TokenUnderCursorTest, NeverScansBeforeTheBufferText) {
  // The buffer's text is "def"; the bytes before it belong to no buffer.
  static const char bytes[] = "abcdef";
  SourceMgr sm;
  sm.addBuffer(std::make_unique<BorrowedBuffer>(bytes + 3, 3), SMLoc());
  const SMRange range = findTokenRangeAt(sm, SMLoc::fromPointer(bytes + 4), "");
  EXPECT_EQ(range.start.pointer(), bytes + 3);
  EXPECT_EQ(range.end.pointer(), bytes + 6);
  // A location in no buffer is never read.
  EXPECT_FALSE(findTokenRangeAt(sm, SMLoc::fromPointer(bytes + 1), "").isValid());
  EXPECT_FALSE(findTokenRangeAt(sm, SMLoc(), "").isValid());
  EXPECT_FALSE(findTokenRangeAt(SourceMgr(), SMLoc::fromPointer(bytes + 4), "")
                   .isValid());
}

// ---- Doc comments ----

// `marked` is a buffer's text with one '@' where the location goes; the
// '@' is removed before the buffer is made.
std::optional<std::string> docCommentAt(std::string marked) {
  const std::size_t at = marked.find('@');
  marked.erase(at, 1);
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("// another buffer\nx\n", "/other"),
               SMLoc());
  sm.addBuffer(TextBuffer::fromString(marked, "/main"), SMLoc());
  return extractSourceDocComment(
      sm, SMLoc::fromPointer(sm.buffer(2).text().data() + at));
}

TEST(DocCommentTest, WorkedExample) {
  const std::optional<std::string> doc =
      docCommentAt("// Arithmetic routines.\n"
                   "\n"
                   "  // Adds two numbers.\n"
                   "///   The result may overflow.   \n"
                   "//\n"
                   "int @add(int a, int b);\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, " Adds two numbers.\n   The result may overflow.\n");
  EXPECT_EQ(doc->size(), 47u);
}

TEST(DocCommentTest, Blocks) {
  const std::optional<std::string> none;
  struct Case {
    const char *text;
    std::optional<std::string> expected;
  } cases[] = {
      {"@int x;", none},
      {"int @x;", none},
      {"// one\n// two\n@x", std::string(" two")},   // line 1 is never read
      {"// one\n@x", none},
      {"\n// two\n@x", std::string(" two")},
      {"a\n// doc\n\nx@", none},
      {"a\n// doc\n \t \nx@", none},
      {"a\n//\n@x", std::string("")},
      {"a\n/////\n//\n@x", std::string("\n")},
      {"a\n/\n@x", none},
      {"a\nint y; // trailing\n@x", none},
      {"a\n/* block */\n@x", none},
      {"a\n\t  // tabbed\r\n  //  spaced \r\n@x", std::string(" tabbed\n  spaced")},
      {"a\n//word\n@x", std::string("word")},
      {"a\n// a // b\n@x", std::string(" a // b")},
      {"a\n// above\ncode(); // own line @x", std::string(" above")},
      {"a\n// above\n@code();", std::string(" above")},
      {"a\n// above\nco@de();", std::string(" above")},
      {"a\n// above\ncode();@", std::string(" above")},
      {"a\n// above\ncode();\n@", none},
      {"a\n// 1\n// 2\n// 3\n// 4\n// 5\n@x", std::string(" 1\n 2\n 3\n 4\n 5")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(docCommentAt(c.text), c.expected);
  }
}

TEST(DocCommentTest, LocationsOutsideEveryBuffer) {
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("// doc\nx\n", "/main"), SMLoc());
  EXPECT_EQ(extractSourceDocComment(sm, SMLoc()), std::nullopt);
  const char elsewhere[] = "// doc\nx\n";
  EXPECT_EQ(extractSourceDocComment(sm, SMLoc::fromPointer(elsewhere + 8)),
            std::nullopt);
  // The NUL after the text is inside the buffer, on the last line.
  const StringRef text = sm.buffer(1).text();
  EXPECT_EQ(extractSourceDocComment(sm, SMLoc::fromPointer(text.end())),
            std::nullopt);
  SourceMgr noNewline;
  noNewline.addBuffer(TextBuffer::fromString("a\n// doc\nx", "/m"), SMLoc());
  EXPECT_EQ(extractSourceDocComment(
                noNewline, SMLoc::fromPointer(noNewline.buffer(1).text().end())),
            std::string(" doc"));
}

// ---- Include records and hovers ----

// A main file and the buffers it includes, each included at the location
// just past the n-th closing quote of the main text (or as given).
class IncludeFixture {
public:
  explicit IncludeFixture(std::string mainText) {
    sm.addBuffer(TextBuffer::fromString(std::move(mainText), "/src/main.src"),
                 SMLoc());
  }
  SMLoc mainAt(std::size_t offset) const {
    return SMLoc::fromPointer(sm.buffer(1).text().data() + offset);
  }
  // The location just past the end of the first occurrence of `directive`.
  SMLoc after(StringRef directive) const {
    const StringRef text = sm.buffer(1).text();
    return mainAt(text.find(directive) + directive.size());
  }
  unsigned include(std::string name, SMLoc includeLoc) {
    return sm.addBuffer(TextBuffer::fromString("", std::move(name)), includeLoc);
  }
  std::vector<SourceMgrInclude> gather() const {
    trelk::SmallVector<SourceMgrInclude, 2> includes;
    gatherIncludeFiles(sm, includes);
    return std::vector<SourceMgrInclude>(includes.begin(), includes.end());
  }

  SourceMgr sm;
};

Range range(int startLine, int startCharacter, int endLine, int endCharacter) {
  return Range{Position{startLine, startCharacter}, Position{endLine, endCharacter}};
}

TEST(IncludeTest, WorkedRangeExample) {
  // The quoted name starts at line 3, column 9 and is 10 bytes long.
  IncludeFixture fixture("first\nsecond\ninclude \"12345678\"\n");
  fixture.include("/src/12345678", fixture.after("\"12345678\""));
  const std::vector<SourceMgrInclude> includes = fixture.gather();
  ASSERT_EQ(includes.size(), 1u);
  EXPECT_EQ(includes[0].range, range(2, 8, 2, 18));
  EXPECT_EQ(includes[0].uri.path(), "/src/12345678");
  EXPECT_EQ(includes[0].uri.uriText(), "file:///src/12345678");
}

TEST(IncludeTest, HoverShowsTheFileNameThenThePath) {
  auto uri = trelk::lsp::URIForFile::fromFile("/src/lib/common.inc", "file");
  ASSERT_TRUE(bool(uri));
  const SourceMgrInclude include(*uri, range(1, 2, 3, 4));
  const trelk::lsp::Hover hover = include.buildHover();
  EXPECT_EQ(hover.contents.kind, trelk::lsp::MarkupKind::markdown);
  EXPECT_EQ(hover.contents.value, "`common.inc`\n***\n/src/lib/common.inc");
  EXPECT_EQ(hover.range, range(1, 2, 3, 4));
}

// The name and the path render as they are, whatever bytes they hold.
TEST(IncludeTest, HoverEscapesWhatMarkdownWouldRead) {
  const struct {
    StringRef path;
    StringRef value;
  } cases[] = {
      {"/p/a b-1.0/x y.inc", "`x y.inc`\n***\n/p/a b-1.0/x y.inc"},
      {"/p/__pkg__/m.inc", "`m.inc`\n***\n/p/\\_\\_pkg\\_\\_/m.inc"},
      {"/p/*a*/~b~", "`~b~`\n***\n/p/\\*a\\*/\\~b\\~"},
      {"/p/[x](y)!", "`[x](y)!`\n***\n/p/\\[x\\]\\(y\\)\\!"},
      {"/p/<b>&amp;", "`<b>&amp;`\n***\n/p/\\<b\\>\\&amp\\;"},
      {"/p/a\\b#c", "`a\\b#c`\n***\n/p/a\\\\b\\#c"},
      {"/p/a`b", "``a`b``\n***\n/p/a\\`b"},
      {"/p/a``b`", "``` a``b` ```\n***\n/p/a\\`\\`b\\`"},
      {"/p/`", "`` ` ``\n***\n/p/\\`"},
      {"/p/ a ", "`  a  `\n***\n/p/ a "},
      {"/p/   ", "`   `\n***\n/p/   "},
      {"/p/a\nb\r", "`a b `\n***\n/p/a&#10;b&#13;"},
      {"/p/caf\xC3\xA9", "`caf\xC3\xA9`\n***\n/p/caf\xC3\xA9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path.str()));
    auto uri = trelk::lsp::URIForFile::fromFile(c.path, "file");
    ASSERT_TRUE(bool(uri));
    EXPECT_EQ(SourceMgrInclude(*uri, Range()).buildHover().contents.value,
              c.value);
  }
}

TEST(IncludeTest, DirectIncludesOfTheMainFileInBufferOrder) {
  IncludeFixture fixture("include \"b\"\ninclude \"a\"\ninclude \"c\"\n");
  fixture.include("/src/a", fixture.after("\"a\""));
  const unsigned b = fixture.include("/src/lib/../b", fixture.after("\"b\""));
  // A file that an included file includes gives no record...
  fixture.include("/src/nested", SMLoc::fromPointer(fixture.sm.buffer(b).text().data()));
  // ... nor does one added without an include location, or whose name
  // is not an absolute path, or whose include location is in no buffer.
  fixture.include("/src/unincluded", SMLoc());
  fixture.include("relative/c", fixture.after("\"c\""));
  const char elsewhere[] = "\"x\"";
  fixture.include("/src/x", SMLoc::fromPointer(elsewhere + 3));
  fixture.include("/src/./c", fixture.after("\"c\""));

  trelk::SmallVector<SourceMgrInclude, 1> includes;
  auto kept = trelk::lsp::URIForFile::fromFile("/kept", "file");
  includes.emplace_back(*kept, range(9, 9, 9, 9));
  gatherIncludeFiles(fixture.sm, includes);
  ASSERT_EQ(includes.size(), 4u);
  EXPECT_EQ(includes[0].uri.path(), "/kept");
  EXPECT_EQ(includes[0].range, range(9, 9, 9, 9));
  EXPECT_EQ(includes[1].uri.path(), "/src/a");
  EXPECT_EQ(includes[1].range, range(1, 8, 1, 11));
  EXPECT_EQ(includes[2].uri.path(), "/src/b");
  EXPECT_EQ(includes[2].range, range(0, 8, 0, 11));
  EXPECT_EQ(includes[3].uri.path(), "/src/c");
  EXPECT_EQ(includes[3].range, range(2, 8, 2, 11));
}

TEST(IncludeTest, FewerThanTwoBuffersLeaveTheListAsItWas) {
  SourceMgr empty;
  trelk::SmallVector<SourceMgrInclude, 1> includes;
  gatherIncludeFiles(empty, includes);
  EXPECT_TRUE(includes.empty());
  IncludeFixture mainOnly("include \"a\"\n");
  EXPECT_TRUE(mainOnly.gather().empty());
}

// The scan for the opening quote never runs before the main file's text.
TEST(IncludeTest, IncludeLocationsWithoutAnOpeningQuoteGiveNoRecord) {
  struct Case {
    const char *mainText;
    std::size_t includeOffset;
    std::size_t records;
  } cases[] = {
      {"\"a\"", 3, 1},        // the smallest quoted name, at the very start
      {"\"a\"", 2, 0},        // fewer than three bytes from the start
      {"\"a\"", 0, 0},
      {"\"\"", 2, 0},         // an empty name
      {"x\"\"", 3, 0},
      {"include a.h\n", 11, 0},  // no quote at all
      {"\"\"\"", 3, 1},       // the quote three bytes back is the opening one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.mainText)));
    IncludeFixture fixture(c.mainText);
    fixture.include("/src/a", fixture.mainAt(c.includeOffset));
    const std::vector<SourceMgrInclude> includes = fixture.gather();
    ASSERT_EQ(includes.size(), c.records);
    if (c.records == 1) {
      EXPECT_EQ(includes[0].range, range(0, 0, 0, 3));
    }
  }
}

// The opening quote's position, on the include location's line or on an
// earlier one when the name holds line feeds.
TEST(IncludeTest, OpeningQuoteOnTheIncludeLineOrAnEarlierOne) {
  struct Case {
    const char *mainText;
    Range expected;
  } cases[] = {
      {"ab\n  \"x\"", range(1, 2, 1, 5)},
      {"ab\n\"x\"", range(1, 0, 1, 3)},        // at the line's first byte
      {"ab \"x\ny\"", range(0, 3, 1, 2)},      // one line feed in the name
      {"\"\n\n\nxyz\"", range(0, 0, 3, 4)},   // several, from the start
      {"ab\n\"\nx\"", range(1, 0, 2, 2)},      // quote at a line's start
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.mainText)));
    IncludeFixture fixture(c.mainText);
    fixture.include("/src/a", fixture.mainAt(std::strlen(c.mainText)));
    const std::vector<SourceMgrInclude> includes = fixture.gather();
    ASSERT_EQ(includes.size(), 1u);
    EXPECT_EQ(includes[0].range, c.expected);
  }
}

// Many include locations in one main file, in rising and in falling order:
// each record's opening quote is the last '"' three or more bytes before its
// location, however the locations before it were found.
TEST(IncludeTest, OpeningQuotesOfManyLocationsInAnyOrder) {
  const std::string text = "a \"x\" bb \"yyy\" c d e \"\"z\" ..";
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= text.size(); ++offset)
    offsets.push_back(offset);
  for (bool rising : {true, false}) {
    SCOPED_TRACE(rising ? "rising" : "falling");
    if (!rising)
      std::reverse(offsets.begin(), offsets.end());
    IncludeFixture fixture(text);
    std::vector<Range> expected;
    for (std::size_t offset : offsets) {
      fixture.include("/src/a", fixture.mainAt(offset));
      const std::size_t quote =
          offset < 3 ? std::string::npos : text.rfind('"', offset - 3);
      if (quote != std::string::npos)
        expected.push_back(range(0, static_cast<int>(quote), 0,
                                 static_cast<int>(offset)));
    }
    std::vector<Range> ranges;
    for (const SourceMgrInclude &include : fixture.gather())
      ranges.push_back(include.range);
    EXPECT_EQ(ranges, expected);
  }
}

// ---- Hostile source texts ----

// One line of 100 MB, a quoted name from its first byte to its last: the
// scans run its whole length and stop at the NUL byte after it.
TEST(HostileTextTest, AHundredMegabyteLineWithoutALineFeed) {
  constexpr std::size_t kSize = 100u << 20;
  IncludeFixture fixture("\"" + std::string(kSize - 2, 'a') + "\"");
  const StringRef text = fixture.sm.buffer(1).text();
  ASSERT_EQ(text.size(), kSize);
  const SMLoc end = SMLoc::fromPointer(text.end());
  fixture.include("/src/a", end);

  const SMRange literal = convertTokenLocToRange(fixture.mainAt(0), "");
  EXPECT_EQ(literal.end, end);
  const SMRange word = convertTokenLocToRange(fixture.mainAt(1), "");
  EXPECT_EQ(word.end.pointer(), text.end() - 1);
  EXPECT_TRUE(contains(literal, fixture.mainAt(kSize - 1)));
  EXPECT_FALSE(contains(literal, end));

  EXPECT_EQ(extractSourceDocComment(fixture.sm, end), std::nullopt);
  EXPECT_EQ(extractSourceDocComment(fixture.sm, fixture.mainAt(kSize / 2)),
            std::nullopt);

  const std::vector<SourceMgrInclude> includes = fixture.gather();
  ASSERT_EQ(includes.size(), 1u);
  EXPECT_EQ(includes[0].range, range(0, 0, 0, static_cast<int>(kSize)));
}

// A text over fresh anonymous memory, which reads as NUL bytes and costs
// nothing until written.
class MappedText final : public TextBuffer {
public:
  static std::unique_ptr<MappedText> map(std::size_t size) {
    void *start = ::mmap(nullptr, size + 1, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED)
      return nullptr;
    return std::unique_ptr<MappedText>(
        new MappedText(static_cast<char *>(start), size));
  }
  ~MappedText() override { ::munmap(bytes_, text().size() + 1); }
  StringRef name() const override { return "/src/main.src"; }
  char *bytes() const { return bytes_; }

private:
  MappedText(char *start, std::size_t size) : TextBuffer(start, size), bytes_(start) {}
  char *bytes_;
};

// A quoted name 2^31 bytes into its line: both ends of its range lie past
// the largest character a Position holds, and take that character instead
// of a negative one.
TEST(HostileTextTest, AQuotedNamePastTheLargestCharacter) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer would keep a shadow of every byte scanned";
#endif
  constexpr std::size_t kQuote = std::size_t(1) << 31;
  std::unique_ptr<MappedText> mainText = MappedText::map(kQuote + 3);
  if (mainText == nullptr)
    GTEST_SKIP() << "cannot map 2 GiB of address space";
  std::memcpy(mainText->bytes() + kQuote, "\"a\"", 3);
  const SMLoc includeLoc = SMLoc::fromPointer(mainText->text().end());
  SourceMgr sm;
  sm.addBuffer(std::move(mainText), SMLoc());
  sm.addBuffer(TextBuffer::fromString("", "/src/a"), includeLoc);
  trelk::SmallVector<SourceMgrInclude, 1> includes;
  gatherIncludeFiles(sm, includes);
  ASSERT_EQ(includes.size(), 1u);
  EXPECT_EQ(includes[0].range,
            range(0, Position::kLargest, 0, Position::kLargest));
}

// Slashes are comment markers, but a text that is nothing else is one line,
// the first, which is never examined; on lines of their own, each line is an
// empty comment text.
TEST(HostileTextTest, BuffersOfSlashes) {
  IncludeFixture fixture(std::string(1u << 20, '/'));
  const StringRef text = fixture.sm.buffer(1).text();
  fixture.include("/src/a", SMLoc::fromPointer(text.end()));
  for (std::size_t offset : {std::size_t(0), std::size_t(3), text.size() / 2,
                             text.size() - 1, text.size()}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(extractSourceDocComment(fixture.sm, fixture.mainAt(offset)),
              std::nullopt);
  }
  EXPECT_EQ(convertTokenLocToRange(fixture.mainAt(0), "").end, fixture.mainAt(1));
  EXPECT_EQ(convertTokenLocToRange(fixture.mainAt(0), "/").end.pointer(),
            text.end());
  EXPECT_TRUE(fixture.gather().empty());

  constexpr std::size_t kLines = 10000;
  SourceMgr lines;
  lines.addBuffer(TextBuffer::fromString(
                      [] {
                        std::string out;
                        for (std::size_t i = 0; i < kLines; ++i)
                          out += "////\n";
                        return out;
                      }(),
                      "/src/lines"),
                  SMLoc());
  // On the last, empty line: lines 2 to 10000 are the block, line 1 never.
  const std::optional<std::string> doc = extractSourceDocComment(
      lines, SMLoc::fromPointer(lines.buffer(1).text().end()));
  EXPECT_EQ(doc, std::string(kLines - 2, '\n'));
}

// The NUL byte after a text is inside its buffer, on its last line: every
// utility accepts a location there.
TEST(HostileTextTest, LocationsOnTheNulAfterTheText) {
  const std::optional<std::string> none;
  struct Case {
    const char *text;
    std::optional<std::string> doc;
    std::size_t includeRecords;
  } cases[] = {
      {"", none, 0},
      {"x", none, 0},
      {"// doc\n", none, 0},        // the NUL is on line 2; line 1 never counts
      {"a\n// doc\n", std::string(" doc"), 0},
      {"a\n// doc", none, 0},       // the NUL is on the comment's own line
      {"include \"a\"", none, 1},
      {"\"\"", none, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    IncludeFixture fixture(c.text);
    const SMLoc nul = SMLoc::fromPointer(fixture.sm.buffer(1).text().end());
    fixture.include("/src/a", nul);
    const SMRange token = convertTokenLocToRange(nul, "\"/");
    EXPECT_EQ(token.start, nul);
    EXPECT_EQ(token.end, nul);
    EXPECT_FALSE(contains(token, nul));
    EXPECT_EQ(extractSourceDocComment(fixture.sm, nul), c.doc);
    EXPECT_EQ(fixture.gather().size(), c.includeRecords);
  }
}

// ---- Threads ----

// A main file of `count` documented include directives, and its includes.
std::unique_ptr<SourceMgr> documentedIncludes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "// Brings in f" + std::to_string(i) + ".\ninclude \"f" +
            std::to_string(i) + "\" x_" + std::to_string(i) + "\n";
  auto sm = std::make_unique<SourceMgr>();
  sm->addBuffer(TextBuffer::fromString(std::move(text), "/src/main.src"), SMLoc());
  const StringRef main = sm->buffer(1).text();
  for (int i = 0; i < count; ++i) {
    const std::string quoted = "\"f" + std::to_string(i) + "\"";
    const std::size_t at = main.find(quoted) + quoted.size();
    sm->addBuffer(TextBuffer::fromString("", "/src/f" + std::to_string(i)),
                  SMLoc::fromPointer(main.data() + at));
  }
  return sm;
}

// What the utilities say about every byte of the main file, as offsets and
// copies, so that two managers' answers compare.
struct Answers {
  std::vector<std::ptrdiff_t> tokenEnds;
  std::vector<std::optional<std::string>> docs;
  std::vector<std::pair<std::string, Range>> includes;
  bool operator==(const Answers &other) const {
    return tokenEnds == other.tokenEnds && docs == other.docs &&
           includes == other.includes;
  }
};

Answers askAbout(const SourceMgr &sm) {
  Answers answers;
  trelk::SmallVector<SourceMgrInclude, 4> includes;
  gatherIncludeFiles(sm, includes);
  for (const SourceMgrInclude &include : includes)
    answers.includes.emplace_back(include.uri.path().str(), include.range);
  const StringRef main = sm.buffer(1).text();
  for (std::size_t offset = 0; offset <= main.size(); ++offset) {
    const SMLoc loc = SMLoc::fromPointer(main.data() + offset);
    answers.tokenEnds.push_back(convertTokenLocToRange(loc, "_").end.pointer() -
                                main.data());
    answers.docs.push_back(extractSourceDocComment(sm, loc));
  }
  return answers;
}

// The line tables are built on first use, so the threads all start on a
// manager that no one has asked anything yet.
TEST(SourceMgrUtilsThreadTest, UtilitiesOnOneSharedManager) {
  constexpr int kThreads = 8;
  constexpr int kIncludes = 200;
  const Answers expected = askAbout(*documentedIncludes(kIncludes));
  ASSERT_EQ(expected.includes.size(), static_cast<std::size_t>(kIncludes));
  ASSERT_EQ(expected.docs[expected.docs.size() - 2], " Brings in f199.");

  const std::unique_ptr<SourceMgr> shared = documentedIncludes(kIncludes);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (!(askAbout(*shared) == expected))
        ++mismatches[t];
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

} // namespace
} // namespace ozmet::lsp
