/*
 * Checks that a TextDocument keeps its text, version and line index in step while content changes
 * are applied to it. Each change is read against the text that the ones before it left, and a
 * batch with a malformed change in it leaves the document untouched. The long edit test keeps a
 * plain string beside the document and makes the same replacement in both. The index a document
 * has kept up to date is compared with one made afresh from its text, where an empty string means
 * no difference.
 */
#include "trelk/lsp/TextDocument.h"

#include "ozmet/test_support/LineIndexEquivalence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelk::lsp {
namespace {

using ozmet::test_support::differenceFromFreshIndex;

// "é😀" is 6 bytes, 3 UTF-16 units, 2 code points.
const std::string kText = "a\xc3\xa9\xf0\x9f\x98\x80z\r\nline two\n";

TEST(TextDocumentTest, HoldsItsTextVersionAndIndex) {
  TextDocument document(kText, 7);
  EXPECT_EQ(document.text(), kText);
  EXPECT_EQ(document.version(), 7);
  EXPECT_FALSE(document.outOfMemory());
  // Two line ends make three lines, because the empty line after the last line feed counts.
  EXPECT_EQ(document.lineIndex().lineCount(), 3u);
  // UTF-16 counts 1 for "a", 1 for "é" and 2 for the emoji, so character 4 is the "z" at byte 7.
  EXPECT_EQ(document.offset({0, 4}, PositionEncoding::utf16), 7u);
  // Inside the surrogate pair: the character's start. Past the line: its end.
  EXPECT_EQ(document.offset({0, 3}, PositionEncoding::utf16), 3u);
  // A line's end is the place before its CRLF, so this is byte 8 and not 10, where the next line
  // starts.
  EXPECT_EQ(document.offset({0, 99}, PositionEncoding::utf32), 8u);
  // UTF-32 counts the emoji once, so byte 7 is character 3 here but character 4 in UTF-16.
  EXPECT_EQ(document.position(7, PositionEncoding::utf32), (Position{0, 3}));
  document.setVersion(8);
  EXPECT_EQ(document.version(), 8);

  // A document made from nothing still has one line, the empty one, and starts at version 0.
  const TextDocument empty;
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.version(), 0);
  EXPECT_EQ(empty.lineIndex().lineCount(), 1u);

  // Text and index must arrive together. The moved-from document is not read again.
  TextDocument moved = std::move(document);
  EXPECT_EQ(moved.text(), kText);
  EXPECT_EQ(differenceFromFreshIndex(moved.lineIndex(), moved.text()), "");
}

TEST(TextDocumentTest, ChangesApplyInOrderEachToTheTextBeforeIt) {
  const struct {
    const char *name;
    // The unit in which the row's characters are counted: the place after the emoji is {0, 4} in
    // UTF-16 but {0, 7} in UTF-8.
    PositionEncoding encoding;
    // A change without a range replaces the whole text. A range is judged by where its ends fall
    // in the text, not by its numbers: {9, 0} to {8, 0} both fall at the end of kText and insert
    // there, while {1, 4} to {1, 0} runs from byte 14 back to byte 10 and is refused. A negative
    // number is refused at either end.
    std::vector<TextDocumentContentChangeEvent> changes;
    // The text expected after the whole batch. It is not read in rows that expect a problem, which
    // compare with kText instead.
    std::string text;
    // Empty when every change applies; else why none does.
    std::string problem;
  } cases[] = {
      {"after the emoji, in UTF-16", PositionEncoding::utf16, {{Range{{0, 4}, {0, 4}}, "+"}},
       "a\xc3\xa9\xf0\x9f\x98\x80+z\r\nline two\n", ""},
      {"the same place in UTF-8", PositionEncoding::utf8, {{Range{{0, 7}, {0, 7}}, "+"}},
       "a\xc3\xa9\xf0\x9f\x98\x80+z\r\nline two\n", ""},
      {"the emoji, in UTF-32", PositionEncoding::utf32, {{Range{{0, 2}, {0, 3}}, ""}},
       "a\xc3\xa9z\r\nline two\n", ""},
      {"across the CRLF", PositionEncoding::utf16, {{Range{{0, 5}, {1, 4}}, "-"}}, "a\xc3\xa9\xf0\x9f\x98\x80z- two\n", ""},
      {"no changes", PositionEncoding::utf16, {}, kText, ""},
      {"the whole text", PositionEncoding::utf16, {{std::nullopt, "x\r\ny"}}, "x\r\ny", ""},
      {"the whole text, emptied", PositionEncoding::utf16, {{std::nullopt, ""}}, "", ""},
      {"everything, by a range", PositionEncoding::utf16, {{Range{{0, 0}, {9, 0}}, "\xc3\xa9"}}, "\xc3\xa9", ""},
      {"an insertion at the very start", PositionEncoding::utf16, {{Range{{0, 0}, {0, 0}}, "\n"}}, "\n" + kText, ""},
      {"a second change counts in the first one's text", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "new\n"}, {Range{{1, 0}, {1, 1}}, "A"}},
       "new\nA\xc3\xa9\xf0\x9f\x98\x80z\r\nline two\n", ""},
      {"the whole text, then an edit of it", PositionEncoding::utf16,
       {{std::nullopt, "xy"}, {Range{{0, 1}, {0, 1}}, "-"}}, "x-y", ""},
      {"from the bottom up, as several cursors' edits come", PositionEncoding::utf16,
       {{Range{{1, 4}, {1, 4}}, "\n\n"}, {Range{{1, 0}, {1, 1}}, "L"}, {Range{{0, 0}, {0, 1}}, "A\nB"}},
       "A\nB\xc3\xa9\xf0\x9f\x98\x80z\r\nLine\n\n two\n", ""},
      {"a change below one before it", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x\ny\n"}, {Range{{2, 1}, {2, 2}}, "-"}, {Range{{3, 0}, {3, 1}}, "L"}},
       "x\ny\na-\xf0\x9f\x98\x80z\r\nLine two\n", ""},
      {"two changes on one line, the second right of a first that made it longer",
       PositionEncoding::utf16, {{Range{{1, 0}, {1, 0}}, "new "}, {Range{{1, 9}, {1, 12}}, "TWO"}},
       "a\xc3\xa9\xf0\x9f\x98\x80z\r\nnew line TWO\n", ""},
      {"two changes on one line, the second right of a first that made it shorter",
       PositionEncoding::utf16, {{Range{{0, 0}, {0, 4}}, ""}, {Range{{0, 1}, {0, 1}}, "!"}},
       "z!\r\nline two\n", ""},
      {"a change inserting a CRLF, then one on a line below", PositionEncoding::utf16,
       {{Range{{1, 4}, {1, 4}}, "\r\n"}, {Range{{2, 1}, {2, 4}}, "2"}}, "a\xc3\xa9\xf0\x9f\x98\x80z\r\nline\r\n 2\n", ""},
      {"a line feed after a lone carriage return makes one line of both", PositionEncoding::utf16,
       {{Range{{1, 0}, {1, 0}}, "\r"}, {Range{{2, 0}, {2, 0}}, "\n"}, {Range{{2, 0}, {2, 1}}, "L"}},
       "a\xc3\xa9\xf0\x9f\x98\x80z\r\n\r\nLine two\n", ""},
      {"removing what stood between a carriage return and a line feed", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "\rx"}, {Range{{1, 0}, {1, 1}}, "\n"}, {Range{{1, 0}, {1, 1}}, "L"}},
       "\r\nL\xc3\xa9\xf0\x9f\x98\x80z\r\nline two\n", ""},
      {"an end before the start is malformed", PositionEncoding::utf16, {{Range{{1, 4}, {1, 0}}, "!"}},
       "", "content change 1 ends before it starts"},
      {"an end above the start, whose start is below an earlier change", PositionEncoding::utf16,
       {{Range{{1, 0}, {2, 0}}, ""}, {Range{{2, 0}, {1, 9}}, "!"}},
       "a\xc3\xa9\xf0\x9f\x98\x80z\r\n!", ""},
      {"an end above the start, both past the text, inserts at its end", PositionEncoding::utf16,
       {{Range{{9, 0}, {8, 0}}, "!"}}, kText + "!", ""},
      {"a malformed change makes none of them", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x"}, {Range{{0, 9}, {0, 0}}, "!"}, {Range{{1, 0}, {1, 0}}, "y"}},
       "", "content change 2 ends before it starts"},
      {"a malformed change after a whole text makes none of them", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x"}, {std::nullopt, "new"}, {Range{{0, 3}, {0, 0}}, "!"}},
       "", "content change 3 ends before it starts"},
      {"a negative line is malformed", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x"}, {Range{{-1, 0}, {0, 0}}, "!"}},
       "", "content change 2 has a negative line or character"},
      {"a negative character is malformed", PositionEncoding::utf8,
       {{Range{{0, 0}, {0, -3}}, "!"}}, "", "content change 1 has a negative line or character"},
      {"past the end appends", PositionEncoding::utf16, {{Range{{9, 0}, {9, 9}}, "end"}}, kText + "end", ""},
      {"past the end again, on a line the first one added", PositionEncoding::utf16,
       {{Range{{9, 0}, {9, 0}}, "x\ny\n"}, {Range{{5, 0}, {5, 0}}, "!"}}, kText + "x\ny\n!", ""},
      {"from the top down, each below the one before", PositionEncoding::utf16,
       {{Range{{0, 1}, {0, 2}}, "E\nF"}, {Range{{2, 0}, {2, 4}}, "LINE"}, {Range{{3, 0}, {3, 0}}, "end"}},
       "aE\nF\xf0\x9f\x98\x80z\r\nLINE two\nend", ""},
      {"from the top down, after a change that removes lines", PositionEncoding::utf16,
       {{Range{{0, 0}, {1, 0}}, ""}, {Range{{1, 0}, {1, 0}}, "z"}, {Range{{1, 1}, {1, 1}}, "!"}},
       "line two\nz!", ""},
      {"from the top down, after a change that adds a lone carriage return", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x\r"}, {Range{{2, 0}, {2, 4}}, "LINE"}},
       "x\ra\xc3\xa9\xf0\x9f\x98\x80z\r\nLINE two\n", ""},
      {"from the top down, after a line feed joins a carriage return", PositionEncoding::utf16,
       {{Range{{0, 0}, {0, 0}}, "x\r"}, {Range{{1, 0}, {1, 0}}, "\n"}, {Range{{2, 0}, {2, 1}}, "L"}},
       "x\r\na\xc3\xa9\xf0\x9f\x98\x80z\r\nLine two\n", ""},
      {"from the top down on one line", PositionEncoding::utf16,
       {{Range{{1, 0}, {1, 1}}, "L"}, {Range{{1, 1}, {1, 2}}, "I"}, {Range{{1, 99}, {1, 99}}, ";"}},
       "a\xc3\xa9\xf0\x9f\x98\x80z\r\nLIne two;\n", ""},
      {"down, then up again", PositionEncoding::utf16,
       {{Range{{1, 0}, {1, 0}}, ">"}, {Range{{2, 0}, {2, 0}}, "."}, {Range{{0, 0}, {0, 1}}, "A"}},
       "A\xc3\xa9\xf0\x9f\x98\x80z\r\n>line two\n.", ""},
      {"a character that a change completes", PositionEncoding::utf8,
       {{Range{{1, 0}, {1, 0}}, "\xe2\x82"}, {Range{{1, 3}, {1, 3}}, "\xac"}},
       "a\xc3\xa9\xf0\x9f\x98\x80z\r\n\xe2\x82\xacline two\n", ""},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    // A new document for each row keeps the rows independent. Version 3 differs from the default
    // 0, so a version reset by mistake would show.
    TextDocument document(kText, 3);
    // An empty optional means that every change was made.
    const std::optional<ContentChangeProblem> problem =
        document.apply(row.changes, row.encoding);
    // The message counts changes from one, so a batch whose second change is malformed reports
    // "content change 2". Its valid first change must not show in the text either.
    EXPECT_EQ(problem ? problem->message() : "", row.problem);
    // A failure leaves the document as it was.
    EXPECT_EQ(document.text(), row.problem.empty() ? row.text : kText);
    // Applying changes leaves the version alone; only setVersion moves it in these tests.
    EXPECT_EQ(document.version(), 3);
    EXPECT_EQ(differenceFromFreshIndex(document.lineIndex(), document.text()), "");
  }
}

// Edits that add and remove lines on a text of several hundred lines, each
// kind of line among them, so that the index's tables of bits (64 lines a
// word) shift by every amount.
TEST(TextDocumentTest, TheIndexAfterEachEditIsTheTextsIndex) {
  const std::string kLines[] = {"plain\n", "\xc3\xa9t\xc3\xa9\r\n", "lone\r",
                                "\xf0\x9f\x98\x80 \xff\n", "\n"};
  std::string text;
  // The pieces come in the order 0, 2, 4, 1, 3, so the carriage return of piece 2 meets the line
  // feed of piece 4 and both end one line. Each five pieces thus make four line ends, and the 300
  // make 240.
  for (std::size_t i = 0; i < 300; ++i)
    text += kLines[i * 7 % 5];
  const struct {
    Range range;
    std::string text;
  } edits[] = {
      // Edits that keep the number of lines, then ones that do not.
      {{{130, 0}, {130, 0}}, "x"},
      {{{5, 0}, {5, 1}}, ""},
      {{{200, 1}, {200, 1}}, "\xc3\xa9\xc3\xa9"},
      {{{60, 0}, {70, 0}}, "a\nbb\nccc\nd\r\ne\rf\ng\nh\ni\n\xe2\x82\xac\n"},
      {{{0, 0}, {0, 0}}, "\n"},
      {{{190, 0}, {190, 0}}, "yy"},
      {{{10, 2}, {70, 1}}, ""},
      {{{100, 0}, {100, 2}}, ""},
      {{{5, 0}, {5, 0}}, std::string(130, '\n')},
      {{{64, 0}, {64, 0}}, "x\r"},
      {{{65, 0}, {65, 0}}, "\n\xe2\x82\xac"},
      {{{127, 3}, {129, 0}}, "\r\n\r\n\xce\xb1\r"},
      {{{200, 0}, {260, 0}}, "a\nb\rc\r\nd"},
      {{{1, 0}, {1, 0}}, std::string(63, '\r')},
      {{{40, 0}, {104, 0}}, ""},
      {{{9999, 0}, {9999, 0}}, "\r"},
      {{{0, 0}, {9999, 0}}, "all\n\xc3\xa9"},
  };
  // One document goes through all the edits, so an error in its index would carry over into the
  // next one.
  TextDocument document(text, 1);
  for (const auto &edit : edits) {
    SCOPED_TRACE(std::to_string(edit.range.start.line) + ":" +
                 std::to_string(edit.range.start.character));
    // This and the checks below stop the test at the first failure, since later edits build on
    // this result.
    ASSERT_EQ(document.apply({{edit.range, edit.text}}, PositionEncoding::utf16),
              std::nullopt);
    // Both offsets must be found before the replacement, in the text the range was written for. An
    // index made anew from the string keeps the expected text from resting on the one the document
    // has updated.
    const LineIndex before(text);
    const std::size_t start = before.offset(edit.range.start, PositionEncoding::utf16);
    const std::size_t end = before.offset(edit.range.end, PositionEncoding::utf16);
    text.replace(start, end - start, edit.text);
    ASSERT_EQ(document.text(), text);
    ASSERT_EQ(differenceFromFreshIndex(document.lineIndex(), document.text()), "");
  }
}

// A problem holds the change's place counted from zero and its message counts from one, so 11
// reads as change 12. The out-of-memory message is built by hand here, as no row of the tests
// above expects it.
TEST(TextDocumentTest, ProblemsSayWhichChange) {
  const struct {
    ContentChangeProblem problem;
    const char *message;
  } cases[] = {
      {{ContentChangeProblem::Kind::negativeNumber, 0},
       "content change 1 has a negative line or character"},
      {{ContentChangeProblem::Kind::endsBeforeStart, 11}, "content change 12 ends before it starts"},
      {{ContentChangeProblem::Kind::outOfMemory, 2}, "content change 3 ran out of memory"},
  };
  for (const auto &row : cases)
    EXPECT_EQ(row.problem.message(), row.message);
}

} // namespace
} // namespace trelk::lsp
