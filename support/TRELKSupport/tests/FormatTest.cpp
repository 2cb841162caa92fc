/*
 * Pins down the text formatv builds from a pattern and its arguments. The grammar comes first, as
 * a table run with two fixed arguments, then argument types, then appending to a string that
 * already has content. Results are read with str() or written by appendTo. The last test covers
 * appendEscapingControls, which takes plain text and does not go through formatv.
 */
#include "trelk/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using trelk::formatv;
using trelk::StringRef;

TEST(FormatTest, PlaceholdersAndBracesWithTwoArguments) {
  struct Case {
    const char *format;
    const char *expected;
  };
  // Only a whole {digits} whose index has an argument is replaced; other text stays as written. A
  // doubled opening brace gives one brace and is taken first, so {{{0} is a brace followed by A,
  // while {{0} is a brace followed by the plain text 0}. Closing braces have no doubled form.
  const Case cases[] = {
      {"", ""},
      {"no placeholders", "no placeholders"},
      {"{0}", "A"},
      {"{1}", "B"},
      {"x{0}y{1}z", "xAyBz"},
      {"{1}{0}{1}", "BAB"},
      {"{{", "{"},
      {"{{0}", "{0}"},
      {"{{{0}", "{A"},
      {"{{{{", "{{"},
      {"{2}", "{2}"},
      {"{10}", "{10}"},
      {"{99999999999999999999999999}", "{99999999999999999999999999}"},
      {"{", "{"},
      {"}", "}"},
      {"}}", "}}"},
      {"{}", "{}"},
      {"{x}", "{x}"},
      {"{0", "{0"},
      {"{ 0}", "{ 0}"},
      {"{0 }", "{0 }"},
      {"{-1}", "{-1}"},
      {"a}{0}{", "a}A{"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatv(c.format, "A", "B").str(), c.expected);
  }
}

TEST(FormatTest, WithoutArgumentsEveryPlaceholderStays) {
  EXPECT_EQ(formatv("{0} and {1}").str(), "{0} and {1}");
  // The doubled brace collapses even with no arguments to insert.
  EXPECT_EQ(formatv("{{0}").str(), "{0}");
}

TEST(FormatTest, StringLikeArgumentsKeepEveryByte) {
  const std::string owned = "owned";
  // The length is given because a bare literal would be measured only up to its NUL.
  const StringRef withNul("a\0b", 3);
  // 18 bytes are 5 + 7 + 3 + 0 for the arguments and 3 for the bars; without the count the
  // expected string would end at the NUL.
  EXPECT_EQ(formatv("{0}|{1}|{2}|{3}", owned, "literal", withNul,
                    StringRef())
                .str(),
            std::string("owned|literal|a\0b|", 18));
}

TEST(FormatTest, IntegersRenderInDecimal) {
  // The smallest int64 has no positive counterpart in its own type, so its digits cannot come from
  // simply negating it.
  EXPECT_EQ(formatv("{0} {1} {2} {3} {4}", 0, -42, 7u,
                    std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max())
                .str(),
            "0 -42 7 -9223372036854775808 18446744073709551615");
  // An argument may appear more than once and mix with text arguments.
  EXPECT_EQ(formatv("{1}:{0}:{1}", "line", std::size_t(12)).str(),
            "12:line:12");
}

TEST(FormatTest, AppendToKeepsWhatIsThere) {
  std::string out = "prefix ";
  formatv("{0}={1}", "key", 3).appendTo(out);
  EXPECT_EQ(out, "prefix key=3");
}

TEST(FormatTest, AppendEscapingControlsKeepsTheTextOnOneLine) {
  const struct {
    // A std::string, not a char pointer, so that the row with a NUL keeps all 4 bytes.
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"/p/a b/c.src", "/p/a b/c.src"},
      {"/p/a\nerror: forged", "/p/a\\nerror: forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0", 4), "nul\\0"},
      {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
      // A backslash and the bytes of UTF-8 characters are no control bytes.
      {"C:\\dir \xc3\xa9 \xe2\x80\xa8", "C:\\dir \xc3\xa9 \xe2\x80\xa8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "kept ";
    trelk::appendEscapingControls(out, c.text);
    EXPECT_EQ(out, "kept " + c.shown);
  }
}

} // namespace
