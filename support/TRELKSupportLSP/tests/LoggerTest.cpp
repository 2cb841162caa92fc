/*
 * Tests the process-wide logger: which lines reach a sink, how the minimum level filters them,
 * what the default sink writes to stderr, and delivery from several threads. The sink and the
 * level are static state shared by the tests, so the fixture puts the defaults back after each
 * one. Tests of delivery install a sink that collects lines in the fixture and compare them with
 * the expected list; tests of the default output leave the sink unset and capture stderr instead.
 */
#include "trelk/lsp/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using trelk::formatv;
using trelk::StringRef;
using trelk::lsp::Logger;
using Level = Logger::Level;

struct Line {
  Level level;
  std::string text;

  friend bool operator==(const Line &a, const Line &b) {
    return a.level == b.level && a.text == b.text;
  }
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a Line when a
// comparison fails.
void PrintTo(const Line &line, std::ostream *out) {
  *out << Logger::levelName(line.level).str() << ": " << line.text;
}

// Every test starts from, and leaves behind, the logger's defaults.
class LoggerTest : public testing::Test {
protected:
  void TearDown() override {
    // An empty sink selects the default one. The capturing sink holds `this`, so it must be gone
    // before the fixture is destroyed.
    Logger::setSink(Logger::Sink());
    Logger::setMinimumLevel(Level::debug);
  }

  // Routes lines into `lines_`. The sink runs under the logger's lock, so
  // it needs none of its own.
  void capture() {
    Logger::setSink([this](Level level, StringRef text) {
      lines_.push_back(Line{level, text.str()});
    });
  }

  std::vector<Line> lines_;
};

TEST_F(LoggerTest, SinkReceivesEachRenderedLine) {
  capture();
  const char *format = "cannot open '{0}': {1}";
  Logger::log(Level::error, format,
              formatv(format, std::string("/p/db.yaml"), "gone"));
  Logger::log(Level::debug, "{0} of {1}", formatv("{0} of {1}", 3, 4));
  // An empty text is still delivered as a line of its own.
  Logger::log(Level::warning, "", formatv(""));
  // "{{" is the escape for one brace, and the line feed reaches the sink unchanged.
  Logger::log(Level::warning, "a\nb {{", formatv("a\nb {{"));
  const std::vector<Line> expected = {
      {Level::error, "cannot open '/p/db.yaml': gone"},
      {Level::debug, "3 of 4"},
      {Level::warning, ""},
      {Level::warning, "a\nb {"},
  };
  EXPECT_EQ(lines_, expected);
}

TEST_F(LoggerTest, MinimumLevelDropsLowerLevels) {
  const struct {
    Level minimum;
    std::vector<Level> written;
  } cases[] = {
      {Level::debug, {Level::debug, Level::warning, Level::error}},
      {Level::warning, {Level::warning, Level::error}},
      {Level::error, {Level::error}},
  };
  capture();
  for (const auto &c : cases) {
    SCOPED_TRACE(Logger::levelName(c.minimum).str());
    // The sink stays installed across the cases, so lines of the case before must go first.
    lines_.clear();
    Logger::setMinimumLevel(c.minimum);
    // The text is the level's own name, so a line delivered with the wrong level shows up as a
    // mismatch.
    for (Level level : {Level::debug, Level::warning, Level::error})
      Logger::log(level, "{0}", formatv("{0}", Logger::levelName(level)));
    std::vector<Line> expected;
    for (Level level : c.written)
      expected.push_back(Line{level, Logger::levelName(level).str()});
    EXPECT_EQ(lines_, expected);
  }
}

TEST_F(LoggerTest, SetSinkReturnsThePreviousSink) {
  std::vector<std::string> seen;
  Logger::Sink first = [&seen](Level, StringRef text) {
    seen.push_back("first " + text.str());
  };
  Logger::Sink second = [&seen](Level, StringRef text) {
    seen.push_back("second " + text.str());
  };
  // The default is reported as an empty sink, not as a callable one.
  EXPECT_FALSE(Logger::setSink(first));
  Logger::Sink previous = Logger::setSink(second);
  ASSERT_TRUE(previous);
  // Called directly, past the logger, to show that the returned sink is `first`; the logged line
  // that follows must reach `second` alone.
  previous(Level::debug, "direct");
  Logger::log(Level::debug, "logged", formatv("logged"));
  previous = Logger::setSink(Logger::Sink());
  ASSERT_TRUE(previous);
  previous(Level::debug, "direct");
  EXPECT_FALSE(Logger::setSink(Logger::Sink()));
  EXPECT_EQ(seen, (std::vector<std::string>{"first direct", "second logged",
                                            "second direct"}));
}

TEST_F(LoggerTest, DefaultSinkWritesLevelAndTextToStderr) {
  // Capturing lasts until GetCapturedStderr, which ends it and returns the text.
  testing::internal::CaptureStderr();
  Logger::log(Level::debug, "a {0}", formatv("a {0}", 1));
  Logger::log(Level::warning, "b", formatv("b"));
  Logger::log(Level::error, "{0}", formatv("{0}", "c: d"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "debug: a 1\nwarning: b\nerror: c: d\n");
}

// A logged text cannot break its line or forge another, on stderr or in
// appendLine's form; a sink still gets the text as it is.
TEST_F(LoggerTest, DefaultSinkWritesEveryLineAsOneLine) {
  const char *format = "Duplicate file in compilation database: {0}";
  // Control bytes are expected as escapes, while a backslash and UTF-8 bytes stay as they are. The
  // written form is thus not reversible: a line feed and a literal "\n" in the argument look the
  // same. The NUL case gives its length, since a plain literal would end at that byte.
  const struct {
    std::string argument;
    std::string written;
  } cases[] = {
      {"/p/a.src", "/p/a.src"},
      {"/p/a\nerror: forged", "/p/a\\nerror: forged"},
      {"/p/\r\t\x1b[1m\x7f", "/p/\\r\\t\\x1b[1m\\x7f"},
      {std::string("/p/\0", 4), "/p/\\0"},
      {"/p/\\n \xc3\xa9", "/p/\\n \xc3\xa9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.written);
    testing::internal::CaptureStderr();
    Logger::log(Level::warning, format, formatv(format, c.argument));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: Duplicate file in compilation database: " + c.written +
                  "\n");
    // The text already there shows that appendLine adds to the string and does not replace it.
    std::string appended = "kept\n";
    Logger::appendLine(appended, Level::warning, "x " + c.argument);
    EXPECT_EQ(appended, "kept\nwarning: x " + c.written + "\n");
    // Installed only now, because the stderr check above needs the default sink; it is removed
    // again below for the next case.
    capture();
    Logger::log(Level::warning, format, formatv(format, c.argument));
    Logger::setSink(Logger::Sink());
    // Must stop the test on failure, as the next check reads lines_[0].
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].text,
              "Duplicate file in compilation database: " + c.argument);
    lines_.clear();
  }
}

TEST_F(LoggerTest, LevelNames) {
  EXPECT_EQ(Logger::levelName(Level::debug), "debug");
  EXPECT_EQ(Logger::levelName(Level::warning), "warning");
  EXPECT_EQ(Logger::levelName(Level::error), "error");
}

TEST_F(LoggerTest, LinesFromManyThreadsArriveWholeAndOnce) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 2000;
  // A long line makes a torn or interleaved delivery visible.
  const std::string padding(200, '#');
  capture();
  std::vector<std::thread> threads;
  // `t` is copied because the loop goes on changing it; `padding` can be a reference since the
  // threads are joined before it goes out of scope.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesPerThread; ++i)
        Logger::log(Level::warning, "{0} {1} {2}",
                    formatv("{0} {1} {2}", t, i, padding));
    });
  // `lines_` is read below without a lock, so all writers must have finished first.
  for (std::thread &thread : threads)
    thread.join();

  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLinesPerThread; ++i)
      expected.push_back(std::to_string(t) + " " + std::to_string(i) + " " +
                         padding);
  std::vector<std::string> got;
  for (const Line &line : lines_) {
    EXPECT_EQ(line.level, Level::warning);
    got.push_back(line.text);
  }
  // The order between threads is not fixed, so both lists are sorted. Duplicates survive sorting,
  // so a line lost or delivered twice among the 8 * 2000 = 16000 still makes them differ.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

} // namespace
