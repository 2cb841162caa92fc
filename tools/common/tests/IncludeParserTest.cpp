/*
 * Exercises the include loader: which lines count as directives, where a named file is looked for,
 * which buffers a parse ends up with and how each refused include is worded. Tests on an in-memory
 * tree build a MemoryFiles and pass it to parse or parseText, which make the main text buffer 1
 * and run loadIncludedFiles over it from /work. The outcome gathers in a Parse, whose buffers
 * bufferSummary turns into comparable strings. Tests on the real disk go through diskFileSystem,
 * using temporary folders under /tmp, the root folder or /proc, and so depend on the host's
 * symbolic links and error texts.
 */
#include "IncludeParser.h"
#include "MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmet::tools {
namespace {

using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::TextBuffer;

// The default bounds.
const unsigned kMaxIncludeDepth = ParseLimits().maxDepth;
// Buffer counts below follow these two constants, but the expected messages spell out 64 and
// 100000, so a change of either default also needs those texts edited.
const unsigned kMaxParsedFiles = ParseLimits().maxFiles;

// Each row pairs a line with the name expected from it, where nullopt means no directive. An empty
// name is a different result from no name: `include ""` is a directive whose name has length zero,
// and the loader later reports it as not found.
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
    // Stops the test on a mismatch, because the lines after it dereference c.name, which would be
    // empty if only the parser had found a name.
    ASSERT_EQ(name.has_value(), c.name.has_value());
    if (!name)
      continue;
    EXPECT_EQ(name->str(), *c.name);
    // The name must be a view into the line itself, with the quotes as its neighbours, since
    // problem ranges and include locations are positions in the buffer. That holds for the empty
    // name too: it has to point between the two quotes rather than nowhere.
    EXPECT_EQ(name->data()[-1], '"');
    EXPECT_EQ(name->end()[0], '"');
  }
}

// Relative paths are joined to /work and then normalised. `./src/../a.src` loses its dot and the
// src/.. pair to give /work/a.src, `../a.src` climbs out of /work to /a.src, an absolute path
// ignores /work, and an empty path comes out as the working directory itself.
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
    // The error message is read only when the assertion fails, that is when there is no file to
    // look at.
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path().str(), c.expected);
  }
}

using Paths = std::map<std::string, std::string>;

// Files in memory for a parse: `files` with their texts, `folderLinks` (as
// through symbolic links to folders) and `unreadable` files with the reason
// a load gives.
MemoryFiles memoryFiles(Paths files, Paths folderLinks = {},
                        Paths unreadable = {}) {
  MemoryFiles memory;
  memory.files = std::move(files);
  memory.folderLinks = std::move(folderLinks);
  memory.unreadable = std::move(unreadable);
  return memory;
}

// What one parse leaves behind. The problems are kept as finished text, while include locations
// are pointers into the buffers of sourceMgr, so it must stay alive as long as those are
// inspected.
struct Parse {
  SourceMgr sourceMgr;
  std::vector<std::string> problems;
  // Every path the parser asked the file system about, in order.
  std::vector<std::string> lookups;
};

// Parses `mainText`, named `mainPath`, with `includeDirectories`, from
// /work; the problems as their lines.
void parseText(const MemoryFiles &files, const std::string &mainPath,
               std::string mainText,
               const std::vector<std::string> &includeDirectories,
               Parse &result, const ParseLimits &limits = ParseLimits()) {
  // The main text has to be added before loading starts, and with an invalid location: it becomes
  // buffer 1, and bufferSummary prints it without an arrow because nothing included it. The text
  // comes from the caller, so it may differ from what `files` holds under the same path.
  result.sourceMgr.addBuffer(
      TextBuffer::fromString(std::move(mainText), mainPath), SMLoc());
  for (const IncludeProblem &problem :
       loadIncludedFiles(result.sourceMgr, includeDirectories, "/work",
                         memoryFileSystem(files, &result.lookups), limits)) {
    // The range of a problem is half open and covers both quotes: it starts on the opening one and
    // ends one past the closing one. This is why a problem in an unindented `include "x"` is
    // reported at column 9, after the eight characters of `include `.
    EXPECT_EQ(problem.quotedName.start.pointer()[0], '"');
    EXPECT_EQ(problem.quotedName.end.pointer()[-1], '"');
    result.problems.push_back(problemLine(result.sourceMgr, problem));
  }
}

// Parses the file `mainPath` of `files`.
void parse(const MemoryFiles &files, const std::string &mainPath,
           const std::vector<std::string> &includeDirectories, Parse &result,
           const ParseLimits &limits = ParseLimits()) {
  // The map's at() throws when mainPath has no entry; a main text without a file has to go through
  // parseText instead.
  parseText(files, mainPath, files.files.at(mainPath),
            includeDirectories, result, limits);
}

// Each buffer as "NAME" or "NAME <- BUFFER:LINE:COL" of its include location.
std::vector<std::string> bufferSummary(const SourceMgr &sourceMgr) {
  std::vector<std::string> summary;
  // Buffer ids count from 1, so the last id equals bufferCount() and the loop includes it.
  for (unsigned id = 1; id <= sourceMgr.bufferCount(); ++id) {
    std::string line = sourceMgr.buffer(id).name().str();
    const SMLoc from = sourceMgr.includedFrom(id);
    if (from.isValid()) {
      const auto [row, column] = sourceMgr.getLineAndColumn(from);
      line += " <- " + std::to_string(sourceMgr.FindBufferContainingLoc(from)) +
              ":" + std::to_string(row) + ":" + std::to_string(column);
      // The location is one past the closing quote, so the character before it is that quote. For
      // `include "a.inc"` the quote is character 15 and the summary shows column 16.
      EXPECT_EQ(from.pointer()[-1], '"') << "not just past a closing quote";
    }
    summary.push_back(line);
  }
  return summary;
}

// Buffer order shows the depth-first walk: a1.inc, included by a.inc, becomes buffer 3 before
// b.inc is reached in the main file. The second directive is indented and has a `#`, which moves
// its location to column 19, and the last one has no line end after it, yet still counts.
TEST(LoadIncludedFilesTest, LoadsIncludesDepthFirstJustPastTheQuote) {
  const MemoryFiles files = memoryFiles(Paths{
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

// A directive after a lone CR starts a line of its own, as the client shows
// it; the include locations stay in the source manager's lines, which end
// at line feeds only.
TEST(LoadIncludedFilesTest, LinesEndAtLineFeedsCrLfsAndLoneCrs) {
  // In the source manager's first line, `code` and its CR take 5 columns and the directive 15,
  // giving 1:1:21 for a.inc. The second line holds both b.inc, ending at column 18, and c.inc at
  // 34. `x include` is no directive, and the CR inside the last name leaves its quote unclosed, so
  // neither is looked up or reported.
  const MemoryFiles files = memoryFiles(Paths{
      {"/p/main.src", "code\rinclude \"a.inc\"\r\n  include \"b.inc\"\rinclude \"c.inc\"\r\r"
                      "x include \"no.inc\"\rinclude \"d\re.inc\""},
      {"/p/a.inc", ""},
      {"/p/b.inc", ""},
      {"/p/c.inc", ""},
  });
  Parse result;
  parse(files, "/p/main.src", {}, result);
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/main.src", "/p/a.inc <- 1:1:21",
                                      "/p/b.inc <- 1:2:18", "/p/c.inc <- 1:2:34"}));
}

TEST(LoadIncludedFilesTest, LooksBesideTheIncluderThenInEachDirectory) {
  const MemoryFiles files = memoryFiles(Paths{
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
  // The directories are tried in this order after the includer's own folder. `rel` is relative and
  // so is taken from the working directory, giving /work/rel.
  parse(files, "/p/src/main.src", {"/p/first", "/p/second", "rel"}, result);
  EXPECT_TRUE(result.problems.empty());
  std::vector<std::string> names;
  // Starts at 2 to leave out the main file.
  for (unsigned id = 2; id <= result.sourceMgr.bufferCount(); ++id)
    names.push_back(result.sourceMgr.buffer(id).name().str());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "/p/src/here.inc", "/p/first/both.inc",
                       "/p/second/second.inc", "/work/rel/relative.inc",
                       "/abs/absolute.inc"}));
  // The exact list pins two things that the buffer names alone can't show. The search stops at the
  // first hit, so /p/second/both.inc is not asked for, and `sub/..` is folded away in the path
  // before the lookup, so no sub folder needs to exist.
  EXPECT_EQ(result.lookups,
            (std::vector<std::string>{
                "/p/src/main.src",                       // the main file
                "/p/src/here.inc",                       // found beside
                "/p/src/both.inc", "/p/first/both.inc",  // first directory
                "/p/src/second.inc", "/p/first/second.inc",
                "/p/second/second.inc",
                "/p/src/relative.inc", "/p/first/relative.inc",
                "/p/second/relative.inc", "/work/rel/relative.inc",
                "/abs/absolute.inc"})); // an absolute name only as itself
}

TEST(LoadIncludedFilesTest, ReportsWhatItDoesNotEnterAndGoesOn) {
  const MemoryFiles files = memoryFiles(Paths{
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
                "/p/main.src:1:9: error: cannot find include 'missing.inc'",
                "/p/main.src:2:11: error: cannot find include ''",
                "/p/loop.inc:1:9: error: include 'loop.inc' is already open "
                "(an include cycle); not entered again",
                "/p/main.src:4:9: error: include 'main.src' is already open "
                "(an include cycle); not entered again"}));
  // loop.inc appears once: its first inclusion is entered, and only the directive inside it closes
  // the cycle.
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/main.src",
                                      "/p/loop.inc <- 1:3:19",
                                      "/p/after.inc <- 1:5:20"}));
}

TEST(LoadIncludedFilesTest, StopsAtTheDepthBound) {
  // A chain of files, each including the next, one longer than the bound.
  std::map<std::string, std::string> chain;
  // With the bound at 64 this makes files 0 to 65. File 65 has to exist, or the directive in
  // 64.inc would be reported as not found rather than as too deep.
  const unsigned length = kMaxIncludeDepth + 2;
  for (unsigned i = 0; i < length; ++i)
    chain["/p/" + std::to_string(i) + ".inc"] =
        "include \"" + std::to_string(i + 1) + ".inc\"\n";
  const MemoryFiles files = memoryFiles(chain);
  Parse result;
  parse(files, "/p/0.inc", {}, result);
  // The main file is at depth 0 and doesn't use up a level, so depths 0 to 64 give 65 buffers.
  EXPECT_EQ(result.sourceMgr.bufferCount(), kMaxIncludeDepth + 1);
  const std::string last = std::to_string(kMaxIncludeDepth);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/" + last + ".inc:1:9: error: include '" +
                std::to_string(kMaxIncludeDepth + 1) +
                ".inc' nests deeper than 64 files; not entered"}));
}

// A file that is no longer open may be entered again, so each repeated directive yields another
// buffer. Unbounded, 17 levels would give 131071 buffers, above the 100000 allowed, while the
// nesting stays well below the depth bound of 64 and can't be what stops the parse.
TEST(LoadIncludedFilesTest, StopsAtTheBoundOnFilesInOneParse) {
  // Each level includes the next twice: 2^17 - 1 files unbounded.
  constexpr unsigned kLevels = 17;
  std::map<std::string, std::string> levels;
  for (unsigned i = 0; i < kLevels; ++i) {
    const std::string next = "include \"" + std::to_string(i + 1) + ".inc\"\n";
    levels["/p/" + std::to_string(i) + ".inc"] =
        i + 1 < kLevels ? next + next : "";
  }
  const MemoryFiles files = memoryFiles(levels);
  Parse result;
  parse(files, "/p/0.inc", {}, result);
  // The main file counts towards this bound, so the buffer count equals it exactly.
  EXPECT_EQ(result.sourceMgr.bufferCount(), kMaxParsedFiles);
  ASSERT_FALSE(result.problems.empty());
  // Only the directives of files already entered are reported, once each.
  EXPECT_LE(result.problems.size(), 2u * kLevels);
  const std::string bound = "' not entered: the parse holds 100000 files already";
  // Only the end of each line is compared, since path, position and included name differ from one
  // level to the next.
  for (const std::string &problem : result.problems)
    EXPECT_EQ(problem.substr(problem.size() - bound.size()), bound) << problem;
}

TEST(LoadIncludedFilesTest, KnowsAFileByItsIdentityNotItsSpelling) {
  // l is a link to the folder it is in, so l/itself, l/l/itself and so on
  // are all /p/itself: each spelling would otherwise be entered once more,
  // doubling the files with every level.
  const MemoryFiles files =
      memoryFiles(Paths{{"/p/itself", "include \"l/itself\"\ninclude \"l/itself\"\n"},
                        {"/p/other.inc", "include \"../p/l/other.inc\"\n"}},
                  Paths{{"/p/l", "/p"}});
  Parse result;
  // The main text is not the text stored for /p/itself: it names other.inc too, so the test covers
  // a cycle back to the main buffer and one back to an included file. Both directives resolve
  // through the link l to a file that is open under another spelling.
  parseText(files, "/p/itself", "include \"l/itself\"\ninclude \"other.inc\"\n",
            {}, result);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/itself:1:9: error: include 'l/itself' is already open (an "
                "include cycle); not entered again",
                "/p/other.inc:1:9: error: include '../p/l/other.inc' is "
                "already open (an include cycle); not entered again"}));
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/itself", "/p/other.inc <- 1:2:20"}));
}

// With no entry in `files` there is no identity to compare for the main buffer, so its path has to
// serve. The cycle must be seen both from the main text itself and from a.inc, one level down.
TEST(LoadIncludedFilesTest, AMainTextThatIsNotOnDiskIsKnownByItsPath) {
  // A server parses a client's text, whose file may not exist.
  const MemoryFiles files = memoryFiles(Paths{{"/p/a.inc", "include \"unsaved.src\"\n"}});
  Parse result;
  parseText(files, "/p/unsaved.src",
            "include \"unsaved.src\"\ninclude \"a.inc\"\n", {}, result);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/unsaved.src:1:9: error: include 'unsaved.src' is already "
                "open (an include cycle); not entered again",
                "/p/a.inc:1:9: error: include 'unsaved.src' is already open "
                "(an include cycle); not entered again"}));
}

TEST(LoadIncludedFilesTest, AFileFoundButUnreadableGivesTheOpenersReason) {
  // Three cases of an unreadable candidate. dir.inc fails beside the includer and exists nowhere
  // else, so its reason is reported. later.inc fails there too but loads from /p/inc, so nothing
  // is reported. locked.inc is missing beside the includer and fails in /p/inc.
  const MemoryFiles files = memoryFiles(
      {{"/p/inc/later.inc", ""}},
      {},
      {{"/p/dir.inc", "cannot open '/p/dir.inc': Is a directory"},
       {"/p/later.inc", "cannot open '/p/later.inc': Permission denied"},
       {"/p/inc/locked.inc", "cannot open '/p/inc/locked.inc': Permission "
                             "denied"}});
  Parse result;
  parseText(files, "/p/main.src",
            "include \"dir.inc\"\n"
            "include \"later.inc\"\n"
            "include \"locked.inc\"\n",
            {"/p/inc"}, result);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/main.src:1:9: error: include 'dir.inc' not entered: cannot "
                "open '/p/dir.inc': Is a directory",
                // A later candidate that loads is the file.
                "/p/main.src:3:9: error: include 'locked.inc' not entered: "
                "cannot open '/p/inc/locked.inc': Permission denied"}));
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/main.src",
                                      "/p/inc/later.inc <- 1:2:20"}));
}

TEST(LoadIncludedFilesTest, StopsAtTheBoundOnBytesInOneParse) {
  const MemoryFiles files = memoryFiles(Paths{{"/p/a.inc", "123456"},
                   {"/p/b.inc", "12345"},
                   {"/p/c.inc", "1234"},
                   {"/p/empty.inc", ""}});
  ParseLimits limits;
  // The main text is itself longer than 10 bytes, so only included files count. a.inc takes 6 and
  // leaves 4, b.inc needs 5 and is refused without using any, c.inc takes exactly the last 4, and
  // empty.inc still enters with nothing left.
  limits.maxBytes = 10;
  Parse result;
  parseText(files, "/p/main.src",
            "include \"a.inc\"\ninclude \"b.inc\"\ninclude \"c.inc\"\n"
            "include \"empty.inc\"\n",
            {}, result, limits);
  // b.inc is asked for at most the 4 bytes that are left.
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/main.src:2:9: error: include 'b.inc' not entered: cannot "
                "open '/p/b.inc': file too large"}));
  EXPECT_EQ(bufferSummary(result.sourceMgr),
            (std::vector<std::string>{"/p/main.src", "/p/a.inc <- 1:1:16",
                                      "/p/c.inc <- 1:3:16",
                                      "/p/empty.inc <- 1:4:20"}));
}

TEST(LoadIncludedFilesTest, ALoaderThatGivesMoreThanAskedIsHeldToTheBound) {
  // This loader ignores the size it is asked to respect and returns 5 bytes each time, so the
  // parser has to check the result itself.
  const FileSystem files{
      [](StringRef path, std::size_t, std::string *) {
        return TextBuffer::fromString("12345", path.str());
      },
      [](StringRef path) -> std::optional<FileStatus> {
        // The identity is derived from the path, so that a and b count as two files and neither is
        // taken for an open one.
        return FileStatus{{1, std::hash<std::string>()(path.str())}, 5, 0, 0};
      },
      {},
      {},
      {}};
  ParseLimits limits;
  // The first file brings the total to 5 bytes; the second would make it 10, so it is dropped
  // after loading and the count stays at the main buffer plus a.
  limits.maxBytes = 8;
  SourceMgr sourceMgr;
  sourceMgr.addBuffer(
      TextBuffer::fromString("include \"a\"\ninclude \"b\"\n", "/p/m"), SMLoc());
  const std::vector<IncludeProblem> problems =
      loadIncludedFiles(sourceMgr, {}, "/work", files, limits);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problemLine(sourceMgr, problems[0]),
            "/p/m:2:9: error: include 'b' not entered: the parse would load "
            "more than 8 bytes");
  EXPECT_EQ(sourceMgr.bufferCount(), 2u);
}

// Main and a.inc are files one and two. From a.inc, b.inc would be at depth 2 and is refused,
// which uses up no file. Included from main it is the third file, and the repeated directive would
// need a fourth. The same small file thus meets both bounds.
TEST(LoadIncludedFilesTest, EachBoundNamesItsNumber) {
  const MemoryFiles files = memoryFiles(Paths{{"/p/a.inc", "include \"b.inc\"\n"},
                   {"/p/b.inc", ""}});
  ParseLimits limits;
  limits.maxDepth = 1;
  limits.maxFiles = 3;
  Parse result;
  parseText(files, "/p/main.src",
            "include \"a.inc\"\ninclude \"b.inc\"\ninclude \"b.inc\"\n",
            {}, result, limits);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{
                "/p/a.inc:1:9: error: include 'b.inc' nests deeper than 1 "
                "files; not entered",
                "/p/main.src:3:9: error: include 'b.inc' not entered: the "
                "parse holds 3 files already"}));
}

TEST(DiskFileSystemTest, KnowsFilesThroughLinksAndReportsWhyOneDoesNotLoad) {
  const FileSystem disk = diskFileSystem();
  const std::optional<FileStatus> root = disk.identify("/");
  ASSERT_TRUE(root);
  // Compares the whole status, not just the identity, for two spellings of the root folder.
  EXPECT_EQ(disk.identify("/."), root);
  EXPECT_FALSE(disk.identify("/no such file here"));
  std::string reason;
  EXPECT_FALSE(disk.load("/", 100, &reason));
  EXPECT_EQ(reason, "cannot open '/': Is a directory");
}

TEST(DiskFileSystemTest, ListsAFolderWithinItsBounds) {
  char folder[] = "/tmp/ozmet-list-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable array
  // and is copied to a string only afterwards.
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string root = folder;
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
  for (const char *name : {"/a.inc", "/ab.inc", "/b.inc"})
    ASSERT_EQ(::close(::open((root + name).c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/link").c_str()), 0);
  const FileSystem disk = diskFileSystem();
  // Sorts by name because a folder is read in no fixed order. `complete` is overwritten by each
  // call, so it must be checked before the next one.
  const auto listed = [&](StringRef prefix, std::size_t maxRead, std::size_t maxEntries,
                          bool &complete) {
    std::vector<FolderEntry> entries;
    complete = disk.list(root, prefix, maxRead, maxEntries, entries);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
    return entries;
  };
  bool complete = false;
  // A link to a folder is listed as a folder, as `link` shows.
  EXPECT_EQ(listed("", 100, 100, complete),
            (std::vector<FolderEntry>{{"a.inc", false}, {"ab.inc", false}, {"b.inc", false},
                                      {"link", true}, {"sub", true}}));
  EXPECT_TRUE(complete);
  EXPECT_EQ(listed("a", 100, 100, complete).size(), 2u);
  EXPECT_TRUE(complete);
  // Five entries exist, so a cap of two results, or of three entries read further down, has to
  // leave the listing incomplete. After the cap on reading, only an upper limit on the count is
  // checked.
  EXPECT_EQ(listed("", 100, 2, complete).size(), 2u);
  EXPECT_FALSE(complete);
  EXPECT_LE(listed("", 3, 100, complete).size(), 3u);
  EXPECT_FALSE(complete);
  std::vector<FolderEntry> none;
  // A folder that doesn't exist counts as completely listed, with no entries, rather than as cut
  // short.
  EXPECT_TRUE(disk.list(root + "/no such folder", "", 10, 10, none));
  EXPECT_TRUE(none.empty());
  for (const char *name : {"/a.inc", "/ab.inc", "/b.inc", "/link"})
    ::unlink((root + name).c_str());
  ::rmdir((root + "/sub").c_str());
  ::rmdir(root.c_str());
}

// The line feed in the path and the tab and escape character in the name come out as visible
// escapes, so one problem can't spread over several lines of output.
TEST(ProblemLineTest, StaysOneLine) {
  const MemoryFiles files = memoryFiles(Paths{});
  Parse result;
  parseText(files, "/p/new\nline/main.src", "include \"a\tb\x1b\"\n", {}, result);
  EXPECT_EQ(result.problems,
            (std::vector<std::string>{"/p/new\\nline/main.src:1:9: error: "
                                      "cannot find include 'a\\tb\\x1b'"}));
}

// A loop of symbolic links is found and named for what it is; a link to
// nothing is not found.
TEST(DiskFileSystemTest, ALoopOfSymbolicLinksIsNamedAsSuch) {
  char folderTemplate[] = "/tmp/ozmet-include-links-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  // The targets are relative and resolve within the folder holding the links, so a.inc and b.inc
  // point at each other.
  ASSERT_EQ(::symlink("b.inc", (folder + "/a.inc").c_str()), 0);
  ASSERT_EQ(::symlink("a.inc", (folder + "/b.inc").c_str()), 0);
  ASSERT_EQ(::symlink("nothing.inc", (folder + "/dangling.inc").c_str()), 0);
  SourceMgr sourceMgr;
  sourceMgr.addBuffer(TextBuffer::fromString("include \"a.inc\"\ninclude \"dangling.inc\"\n",
                                             folder + "/main.src"),
                      SMLoc());
  const std::vector<IncludeProblem> problems =
      loadIncludedFiles(sourceMgr, {}, folder, diskFileSystem(), ParseLimits());
  // Both includes fail, but differently: following the loop gives an error with a reason of its
  // own, while the dangling link ends at a missing file and is worded like any other include that
  // can't be found.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problemLine(sourceMgr, problems[0]),
            folder + "/main.src:1:9: error: include 'a.inc' not entered: cannot open '" + folder +
                "/a.inc': Too many levels of symbolic links");
  EXPECT_EQ(problemLine(sourceMgr, problems[1]),
            folder + "/main.src:2:9: error: cannot find include 'dangling.inc'");
  for (const char *name : {"/a.inc", "/b.inc", "/dangling.inc"})
    ::unlink((folder + name).c_str());
  ::rmdir(folder.c_str());
}

TEST(DiskFileSystemTest, AParseReadsNoMoreThanItsBoundWhateverTheSizeSays) {
  // /proc/self/pagemap says it is empty and holds gigabytes.
  ParseLimits limits;
  // One mebibyte, the 1048576 in the expected message. As the reported size is zero, a check of
  // the size before reading would let the file through; the limit has to hold on the bytes
  // actually read.
  limits.maxBytes = 1 << 20;
  SourceMgr sourceMgr;
  sourceMgr.addBuffer(TextBuffer::fromString(
                          "include \"/proc/self/pagemap\"\n", "/p/main.src"),
                      SMLoc());
  const std::vector<IncludeProblem> problems =
      loadIncludedFiles(sourceMgr, {}, "/p", diskFileSystem(), limits);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problemLine(sourceMgr, problems[0]),
            "/p/main.src:1:9: error: include '/proc/self/pagemap' not "
            "entered: cannot open '/proc/self/pagemap': file too large (more "
            "than 1048576 bytes)");
  // Nothing of the oversized file is kept: the main buffer is the only one.
  EXPECT_EQ(sourceMgr.bufferCount(), 1u);
}

} // namespace
} // namespace ozmet::tools
