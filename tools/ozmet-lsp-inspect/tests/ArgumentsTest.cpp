/*
 * Checks what parseArguments makes of an argument list: the kind of the returned Command, then
 * either its options or the exact text of its usage error. The file names are plain strings here.
 * Tests with a table of cases name the current row through SCOPED_TRACE, so a failure shows which
 * arguments caused it. Where options are examined in detail, the kind is asserted first, with the
 * usage error as the failure message.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmet::inspect {
namespace {

using Arguments = std::vector<std::string>;

// Options stand on both sides of the SOURCE here, and the repeated --db and --at must add up in
// the order given.
TEST(ArgumentsTest, ReadsEveryOptionInAnyOrder) {
  const Command command = parseArguments(
      Arguments{"--db", "a.yaml", "main.src", "--at", "3:9", "--json",
                "--token-chars", ".-", "--db", "b.yaml", "--at", "10:1"});
  ASSERT_EQ(command.kind, Command::Kind::inspect) << command.usageError;
  const InspectOptions &options = command.options;
  EXPECT_EQ(options.databasePaths, (Arguments{"a.yaml", "b.yaml"}));
  EXPECT_EQ(options.tokenChars, ".-");
  // Asserted, not just expected, because the lines below index both elements and would read past
  // the end of a shorter vector.
  ASSERT_EQ(options.positions.size(), 2u);
  EXPECT_EQ(options.positions[0].line, 3u);
  EXPECT_EQ(options.positions[0].column, 9u);
  EXPECT_EQ(options.positions[1].line, 10u);
  EXPECT_EQ(options.positions[1].column, 1u);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.sourcePath, "main.src");
}

TEST(ArgumentsTest, DefaultsAndSourceNames) {
  struct Case {
    Arguments arguments;
    std::string source;
  } cases[] = {
      {{"main.src"}, "main.src"},
      {{"--", "--json"}, "--json"},  // "--" ends the options
      {{"-"}, "-"},                  // a lone dash is a name
      {{"--token-chars", "--json", "x"}, "x"}, // a value may look like an option
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Command command = parseArguments(c.arguments);
    // A failed assertion leaves the whole test, so the rows after it are not tried.
    ASSERT_EQ(command.kind, Command::Kind::inspect) << command.usageError;
    EXPECT_EQ(command.options.sourcePath, c.source);
  }
  // With nothing but a SOURCE, the lists and strings stay empty and the flag false. The default
  // encoding is checked in the PositionEncodings test.
  const InspectOptions options = parseArguments(Arguments{"main.src"}).options;
  EXPECT_TRUE(options.databasePaths.empty());
  EXPECT_TRUE(options.tokenChars.empty());
  EXPECT_TRUE(options.positions.empty());
  EXPECT_FALSE(options.json);
}

// Arguments count from left to right, and the first one that settles the outcome wins: "-h" before
// "--bogus" is help, "--bogus" before "--help" is a usage error. Help and version need no SOURCE.
// After "--", "-h" is a SOURCE, hence inspect.
TEST(ArgumentsTest, HelpAndVersionTakeEffectWhereTheyStand) {
  struct Case {
    Arguments arguments;
    Command::Kind kind;
  } cases[] = {
      {{"--help"}, Command::Kind::help},
      {{"-h"}, Command::Kind::help},
      {{"--db", "a.yaml", "-h", "--bogus"}, Command::Kind::help},
      {{"--", "-h"}, Command::Kind::inspect},
      {{"--version"}, Command::Kind::version},
      {{"main.src", "--help", "--bogus"}, Command::Kind::help},
      {{"--version", "--help"}, Command::Kind::version},
      {{"--bogus", "--help"}, Command::Kind::usageError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(parseArguments(c.arguments).kind, c.kind);
  }
}

// The messages are compared whole, so a change of wording has to be made here too, and in the
// golden tests that print some of them between the tool's name and "(see --help)". Encoding names
// are matched by case, and an option allowed once is refused the second time even with the same
// value.
TEST(ArgumentsTest, UsageErrorsSayWhy) {
  struct Case {
    Arguments arguments;
    std::string reason;
  } cases[] = {
      {{}, "no SOURCE given"},
      {{"--json"}, "no SOURCE given"},
      {{"a.src", "b.src"}, "more than one SOURCE: 'a.src' and 'b.src'"},
      {{"--bogus", "a.src"}, "unknown option '--bogus'"},
      {{"-j", "a.src"}, "unknown option '-j'"},
      {{"a.src", "--db"}, "option '--db' needs a value"},
      {{"a.src", "--at"}, "option '--at' needs a value"},
      {{"--token-chars", ".", "--token-chars", "-", "a.src"},
       "option '--token-chars' given twice"},
      {{""}, "the SOURCE given is empty"},
      {{"--db", "", "a.src"}, "option '--db' is given an empty FILE"},
      {{"--json=yes", "a.src"}, "option '--json' takes no value"},
      {{"-h=yes"}, "option '-h' takes no value"},
      {{"--position-encoding", "UTF-16", "a.src"},
       "option '--position-encoding' needs utf-8, utf-16 or utf-32, not "
       "'UTF-16'"},
      {{"--position-encoding=utf-8", "--position-encoding=utf-8", "a.src"},
       "option '--position-encoding' given twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Command command = parseArguments(c.arguments);
    // An expectation is enough here: usageError can be read whatever the kind, so a failing row
    // reports both and the loop goes on.
    EXPECT_EQ(command.kind, Command::Kind::usageError);
    EXPECT_EQ(command.usageError, c.reason);
  }
}

// Signs, spaces, a missing half and a third number are all refused with one message that repeats
// the value. Zero is refused however it is written, so "00:1" fails like "0:1".
TEST(ArgumentsTest, PositionsAreTwoNumbersFromOne) {
  const std::string refused[] = {"", "3", "3:", ":9", "0:1", "1:0", "a:1",
                                 "1:2:3", "-1:2", "+1:2", "1: 2", "00:1"};
  for (const std::string &at : refused) {
    SCOPED_TRACE(at);
    const Command command = parseArguments(Arguments{"--at", at, "a.src"});
    EXPECT_EQ(command.kind, Command::Kind::usageError);
    EXPECT_EQ(command.usageError,
              "option '--at' needs LINE:COL, two numbers from 1, not '" + at +
                  "'");
  }
  // 2147483647 is 2^31 - 1, the largest number accepted. Leading zeros do not count towards the
  // size: 0002147483647 is the same number.
  const Command largest = parseArguments(
      Arguments{"--at", "2147483647:0002147483647", "a.src"});
  ASSERT_EQ(largest.kind, Command::Kind::inspect) << largest.usageError;
  EXPECT_EQ(largest.options.positions[0].line, 2147483647u);
  EXPECT_EQ(largest.options.positions[0].column, 2147483647u);
}

// A well-formed number beyond the limit gets its own message, naming the line or the column. The
// cases sit where narrow arithmetic would go wrong: 4294967296 is 2^32 and would wrap to 0 in 32
// bits, and the last one does not fit in 64 bits. Leading zeros are dropped from the number in the
// message.
TEST(ArgumentsTest, PositionsPastTheLargestAreTooLarge) {
  struct Case {
    std::string at;
    std::string reason;
  } cases[] = {
      {"2147483648:1", "line 2147483648 is too large"},
      {"4294967295:1", "line 4294967295 is too large"},
      {"4294967296:1", "line 4294967296 is too large"},
      {"1:99999999999", "column 99999999999 is too large"},
      {"1:0099999999999999999999", "column 99999999999999999999 is too large"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    const Command command = parseArguments(Arguments{"--at", c.at, "a.src"});
    EXPECT_EQ(command.kind, Command::Kind::usageError);
    EXPECT_EQ(command.usageError,
              "option '--at': " + c.reason + " (the largest is 2147483647)");
  }
}

TEST(ArgumentsTest, ValuesMayFollowAnEqualsSign) {
  // "--db=" carries a value that is present but empty, so the "x" after it is not taken as the
  // file and the command is refused.
  const Command command = parseArguments(
      Arguments{"--db=a.yaml", "--at=3:9", "--token-chars=.=",
                "--position-encoding=utf-32", "--db=", "x", "main.src"});
  EXPECT_EQ(command.kind, Command::Kind::usageError);
  EXPECT_EQ(command.usageError, "option '--db' is given an empty FILE");
  // The same options without the empty --db. Only the first '=' separates name from value, so
  // "--token-chars=.=" gives ".=".
  const InspectOptions options =
      parseArguments(Arguments{"--db=a.yaml", "--at=3:9", "--token-chars=.=",
                               "--position-encoding=utf-32", "main.src"})
          .options;
  EXPECT_EQ(options.databasePaths, (Arguments{"a.yaml"}));
  ASSERT_EQ(options.positions.size(), 1u);
  EXPECT_EQ(options.positions[0].column, 9u);
  EXPECT_EQ(options.tokenChars, ".=");
  EXPECT_EQ(options.positionEncoding, trelk::lsp::PositionEncoding::utf32);
}

TEST(ArgumentsTest, PositionEncodings) {
  struct Case {
    std::string name;
    trelk::lsp::PositionEncoding encoding;
  } cases[] = {
      {"utf-8", trelk::lsp::PositionEncoding::utf8},
      {"utf-16", trelk::lsp::PositionEncoding::utf16},
      {"utf-32", trelk::lsp::PositionEncoding::utf32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Command command =
        parseArguments(Arguments{"--position-encoding", c.name, "a.src"});
    ASSERT_EQ(command.kind, Command::Kind::inspect) << command.usageError;
    EXPECT_EQ(command.options.positionEncoding, c.encoding);
  }
  // Without the option the encoding is UTF-16, which is also the protocol's own default.
  EXPECT_EQ(parseArguments(Arguments{"a.src"}).options.positionEncoding,
            trelk::lsp::PositionEncoding::utf16);
}

} // namespace
} // namespace ozmet::inspect
