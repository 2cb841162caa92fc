/*
 * Checks the conversions between the library's byte columns and the columns a client counts in
 * UTF-8, UTF-16 or UTF-32 units, and the edits that build on them. Both tests parse the same text,
 * whose first line mixes characters of one, two and four bytes, so that the three encodings give
 * different columns for one place. The first test converts single ranges and positions; the second
 * applies lists of changes and compares the resulting text or the reported problem.
 */
#include "ClientPositions.h"
#include "MemoryFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmet::server {
namespace {

using trelk::lsp::PositionEncoding;
using trelk::lsp::Range;
using trelk::lsp::TextDocumentContentChangeEvent;

// "é😀" is 6 bytes, 3 UTF-16 units, 2 code points.
const std::string kText = "a\xc3\xa9\xf0\x9f\x98\x80z\r\nline two\n";

// The first line holds 'a' at byte 0, the two-byte letter at 1, the emoji at 3 to 6, 'z' at 7 and
// the carriage return at 8.
TEST(ClientPositionsTest, LibraryRangesInTheClientsUnits) {
  const Document document = parsedDocument(kText);
  const Range bytes{{0, 1}, {0, 7}};
  EXPECT_EQ(rangeToClient(document, bytes, PositionEncoding::utf8), (Range{{0, 1}, {0, 7}}));
  // The letter takes one UTF-16 unit and the emoji two, so the end column is 1 + 1 + 2 = 4; in
  // UTF-32 each takes one, which gives 3.
  EXPECT_EQ(rangeToClient(document, bytes, PositionEncoding::utf16), (Range{{0, 1}, {0, 4}}));
  EXPECT_EQ(rangeToClient(document, bytes, PositionEncoding::utf32), (Range{{0, 1}, {0, 3}}));
  EXPECT_EQ(offsetFromClient(document, {0, 4}, PositionEncoding::utf16), 7u);
  // Inside the surrogate pair: the character's start. Past the line: its end.
  EXPECT_EQ(offsetFromClient(document, {0, 3}, PositionEncoding::utf16), 3u);
  // Byte 8 is the carriage return, so a column past the line stops before the line break and does
  // not run into the next line.
  EXPECT_EQ(offsetFromClient(document, {0, 99}, PositionEncoding::utf32), 8u);
}

TEST(ClientPositionsTest, ChangesApplyInOrderEachToTheTextBeforeIt) {
  // One parsed document serves every row, since the changed text comes back as a result and each
  // row starts from kText again.
  const Document document = parsedDocument(kText);
  const struct {
    const char *name;
    PositionEncoding encoding;
    // A change without a range replaces the whole text; the changes after it count in the new
    // text.
    std::vector<TextDocumentContentChangeEvent> changes;
    // Compared only when the row expects no problem.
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
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    const ChangedText changed = applyContentChanges(document, row.changes, row.encoding);
    // A problem must leave no text at all, which differs from an empty text: one malformed change
    // also discards the valid changes before it.
    EXPECT_EQ(changed.text, row.problem.empty() ? std::optional<std::string>(row.text) : std::nullopt);
    // The message counts changes from 1, so the second of three is "content change 2".
    EXPECT_EQ(changed.problem, row.problem);
  }
}

} // namespace
} // namespace ozmet::server
