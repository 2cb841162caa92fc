#include "IncludeParser.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::tools {
namespace {

using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::TextBuffer;

TEST(IncludedNameTest, RecognisesDirectiveLines) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  } cases[] = {
      {"include \"a.inc\"", "a.inc"},
      {"#include \"a.inc\"", "a.inc"},
      {" \t include \"dir/a.inc\"", "dir/a.inc"},
      {"include\t\"a.inc\"", "a.inc"},
      {"include\"a.inc\"", "a.inc"},
      {"include \"a.inc\" // what follows is ignored", "a.inc"},
      {"include \"a.inc\"\r", "a.inc"},
      {"include \"\"", ""},
      {"include \"a b.inc\"", "a b.inc"},
      {"include \"a.inc", std::nullopt}, // unclosed
      {"include a.inc", std::nullopt},
      {"includes \"a.inc\"", std::nullopt},
      {"# include \"a.inc\"", std::nullopt},
      {"x include \"a.inc\"", std::nullopt},
      {"// include \"a.inc\"", std::nullopt},
      {"\vinclude \"a.inc\"", std::nullopt}, // blanks are spaces and tabs
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    const std::optional<StringRef> name = includedName(c.line);
    ASSERT_EQ(name.has_value(), c.name.has_value());
    if (!name)
      continue;
    EXPECT_EQ(name->str(), *c.name);
    EXPECT_EQ(name->data()[-1], '"');
    EXPECT_EQ(name->end()[0], '"');
  }
}

TEST(FileInWorkingDirectoryTest, MakesPathsAbsoluteAndNormal) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"a.src", "/work/a.src"},
      {"./src/../a.src", "/work/a.src"},
      {"../a.src", "/a.src"},
      {"/abs//x/./y.src", "/abs/x/y.src"},
      {"", "/work"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto file = fileInWorkingDirectory(c.path, "/work");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path().str(), c.expected);
  }
}

// A file system in memory, which records every path asked for.
class FakeFiles {
public:
  explicit FakeFiles(std::map<std::string, std::string> files)
      : files_(std::move(files)) {}

  FileLoader loader() {
    return [this](StringRef path, std::string *reason) {
      requested.push_back(path.str());
      auto file = files_.find(path.str());
      if (file == files_.end()) {
        *reason = "cannot open '" + path.str() + "': No such file";
        return std::unique_ptr<TextBuffer>();
      }
      return TextBuffer::fromString(file->second, path.str());
    };
  }

  std::unique_ptr<TextBuffer> open(const std::string &path) {
    return TextBuffer::fromString(files_.at(path), path);
  }

  std::vector<std::string> requested;

private:
  std::map<std::string, std::string> files_;
};

struct Parse {
  SourceMgr sourceMgr;
  std::vector<std::string> problems;
};

// Parses `mainPath` of `files` with `includeDirectories`, from /work.
void parse(FakeFiles &files, const std::string &mainPath,
           const std::vector<std::string> &includeDirectories, Parse &result) {
  result.sourceMgr.addBuffer(files.open(mainPath), SMLoc());
  result.problems = loadIncludedFiles(result.sourceMgr, includeDirectories,
                                      "/work", files.loader());
}

// Each buffer as "NAME" or "NAME <- BUFFER:LINE:COL" of its include location.
std::vector<std::string> bufferSummary(const SourceMgr &sourceMgr) {
  std::vector<std::string> summary;
  for (unsigned id = 1; id <= sourceMgr.bufferCount(); ++id) {
    std::string line = sourceMgr.buffer(id).name().str();
    const SMLoc from = sourceMgr.includedFrom(id);
    if (from.isValid()) {
      const auto [row, column] = sourceMgr.getLineAndColumn(from);
      line += " <- " + std::to_string(sourceMgr.FindBufferContainingLoc(from)) +
              ":" + std::to_string(row) + ":" + std::to_string(column);
      EXPECT_EQ(from.pointer()[-1], '"') << "not just past a closing quote";
    }
    summary.push_back(line);
  }
  return summary;
}

TEST(LoadIncludedFilesTest, LoadsIncludesDepthFirstJustPastTheQuote) {
  FakeFiles files({
      {"/p/src/main.src", "include \"a.inc\"\n"
                          "  #include \"b.inc\"\n"
                          "code\n"
                          "include \"c.inc\""},
      {"/p/src/a.inc", "include \"a1.inc\"\n"},
      {"/p/src/a1.inc", "leaf\n"},
      {"/p/src/b.inc", ""},
      {"/p/src/c.inc", ""},
  });
  Parse result;
  parse(files, "/p/src/main.src", {}, result);
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{
                "/p/src/main.src", "/p/src/a.inc <- 1:1:16",
                "/p/src/a1.inc <- 2:1:17", "/p/src/b.inc <- 1:2:19",
                "/p/src/c.inc <- 1:4:16"}));
}

TEST(LoadIncludedFilesTest, LooksBesideTheIncluderThenInEachDirectory) {
  FakeFiles files({
      {"/p/src/main.src", "include \"here.inc\"\n"
                          "include \"both.inc\"\n"
                          "include \"sub/../second.inc\"\n"
                          "include \"relative.inc\"\n"
                          "include \"/abs/absolute.inc\"\n"},
      {"/p/src/here.inc", ""},
      {"/p/first/here.inc", ""},
      {"/p/first/both.inc", ""},
      {"/p/second/both.inc", ""},
      {"/p/second/second.inc", ""},
      {"/work/rel/relative.inc", ""},
      {"/abs/absolute.inc", ""},
  });
  Parse result;
  parse(files, "/p/src/main.src", {"/p/first", "/p/second", "rel"}, result);
  EXPECT_TRUE(result.problems.empty());
  std::vector<std::string> names;
  for (unsigned id = 2; id <= result.sourceMgr.bufferCount(); ++id)
    names.push_back(result.sourceMgr.buffer(id).name().str());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "/p/src/here.inc", "/p/first/both.inc",
                       "/p/second/second.inc", "/work/rel/relative.inc",
                       "/abs/absolute.inc"}));
  EXPECT_EQ(files.requested,
            (std::vector<std::string>{
                "/p/src/here.inc",                       // found beside
                "/p/src/both.inc", "/p/first/both.inc",  // first directory
                "/p/src/second.inc", "/p/first/second.inc",
                "/p/second/second.inc",
                "/p/src/relative.inc", "/p/first/relative.inc",
                "/p/second/relative.inc", "/work/rel/relative.inc",
                "/abs/absolute.inc"})); // an absolute name only as itself
}

TEST(LoadIncludedFilesTest, ReportsWhatItDoesNotEnterAndGoesOn) {
  FakeFiles files({
      {"/p/main.src", "include \"missing.inc\"\n"
                      "  include \"\"\n"
                      "include \"loop.inc\"\n"
                      "include \"main.src\"\n"
                      "include \"after.inc\"\n"},
      {"/p/loop.inc", "include \"loop.inc\"\n"},
      {"/p/after.inc", ""},
  });
  Parse result;
  parse(files, "/p/main.src", {"/p/none"}, result);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/main.src:1:9: cannot find include 'missing.inc'",
                "/p/main.src:2:11: cannot find include ''",
                "/p/loop.inc:1:9: include 'loop.inc' is already open (an "
                "include cycle); not entered again",
                "/p/main.src:4:9: include 'main.src' is already open (an "
                "include cycle); not entered again"}));
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/main.src",
                                      "/p/loop.inc <- 1:3:19",
                                      "/p/after.inc <- 1:5:20"}));
}

TEST(LoadIncludedFilesTest, StopsAtTheDepthBound) {
  // A chain of files, each including the next, one longer than the bound.
  std::map<std::string, std::string> chain;
  const unsigned length = kMaxIncludeDepth + 2;
  for (unsigned i = 0; i < length; ++i)
    chain["/p/" + std::to_string(i) + ".inc"] =
        "include \"" + std::to_string(i + 1) + ".inc\"\n";
  FakeFiles files(chain);
  Parse result;
  parse(files, "/p/0.inc", {}, result);
  EXPECT_EQ(result.sourceMgr.bufferCount(), kMaxIncludeDepth + 1);
  const std::string last = std::to_string(kMaxIncludeDepth);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/" + last + ".inc:1:9: include '" +
                std::to_string(kMaxIncludeDepth + 1) +
                ".inc' nests deeper than 64 files; not entered"}));
}

TEST(LoadIncludedFilesTest, StopsAtTheBoundOnFilesInOneParse) {
  // Each level includes the next twice: 2^17 - 1 files unbounded.
  constexpr unsigned kLevels = 17;
  std::map<std::string, std::string> levels;
  for (unsigned i = 0; i < kLevels; ++i) {
    const std::string next = "include \"" + std::to_string(i + 1) + ".inc\"\n";
    levels["/p/" + std::to_string(i) + ".inc"] =
        i + 1 < kLevels ? next + next : "";
  }
  FakeFiles files(levels);
  Parse result;
  parse(files, "/p/0.inc", {}, result);
  EXPECT_EQ(result.sourceMgr.bufferCount(), kMaxParsedFiles);
  ASSERT_FALSE(result.problems.empty());
  // Only the directives of files already entered are reported, once each.
  EXPECT_LE(result.problems.size(), 2u * kLevels);
  const std::string bound = "' not entered: the parse holds 100000 files already";
  for (const std::string &problem : result.problems)
    EXPECT_EQ(problem.substr(problem.size() - bound.size()), bound) << problem;
}

} // namespace
} // namespace ozmet::tools
