// What each service gives when an allocation it needs fails: every row runs
// one call in a child process whose address space leaves too little room
// for the call's result, and prints what came back. Before the calls threw
// nothing, such a child died of the escaping std::bad_alloc.
#include "lsp/SourceMgrUtils.h"
#include "ozmet/test_support/MemoryLimit.h"
#include "trelk/SourceMgr.h"
#include "trelk/TextBuffer.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/URI.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using ozmet::lsp::SourceMgrInclude;
using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::TextBuffer;
using trelk::lsp::LineIndex;
using trelk::lsp::URIForFile;

// Past the headroom each row leaves its child, so that the row's one big
// allocation (a copy of such a text, or a table of it) must fail.
constexpr std::size_t kHeadroom = std::size_t(32) << 20;
constexpr std::size_t kBigSize = std::size_t(64) << 20;

std::string positionText(const trelk::lsp::Position &position) {
  return std::to_string(position.line) + ":" +
         std::to_string(position.character);
}

std::string uriOutcome(const trelk::lsp::Expected<URIForFile> &uri) {
  return uri ? "uri " + uri->path().str().substr(0, 8) : uri.error().message;
}

std::string indexOutcome(const LineIndex &index) {
  return std::string(index.outOfMemory() ? "out of memory" : "built") +
         ", lines " + std::to_string(index.lineCount()) + ", size " +
         std::to_string(index.textSize()) + ", end " +
         positionText(index.position(std::size_t(-1),
                                     trelk::lsp::PositionEncoding::utf16));
}

// Gathers the includes of `sourceMgr` after a record that was there before,
// and lists the paths.
std::string gatheredOutcome(const SourceMgr &sourceMgr) {
  trelk::SmallVector<SourceMgrInclude, 2> gathered;
  gathered.emplace_back(*URIForFile::fromFile("/before", "file"),
                        trelk::lsp::Range{});
  ozmet::lsp::gatherIncludeFiles(sourceMgr, gathered);
  std::string out = std::to_string(gathered.size());
  for (const SourceMgrInclude &include : gathered)
    out += " " + include.uri.path().str();
  return out;
}

TEST(OutOfMemoryTest, EachServiceGivesItsDocumentedValue) {
  if (ozmet::test_support::kSanitizedAllocator)
    GTEST_SKIP() << "the sanitizers' allocators do not honour RLIMIT_AS";

  // Everything big is made here, before any child starts, so that a child
  // has only its own call's allocations to make.
  const std::string lineFeeds(kBigSize, '\n');
  const std::string bigPath = "/" + std::string(kBigSize, 'p');
  const std::string bigFileURI = "file://" + bigPath;

  SourceMgr lines;
  lines.addBuffer(TextBuffer::fromString(lineFeeds, "/lines"), SMLoc());
  const char *lastLineFeed = lines.buffer(1).text().end() - 1;

  // A declaration under a comment whose text is bigger than the headroom.
  SourceMgr comments;
  comments.addBuffer(TextBuffer::fromString("first\n//" + std::string(kBigSize, 'c') +
                                                "\ndecl\n",
                                            "/comment"),
                     SMLoc());
  const char *declaration = comments.buffer(1).text().end() - 5;

  // A main file including a small name, which gathers, then a huge one.
  SourceMgr includes;
  includes.addBuffer(TextBuffer::fromString("include \"a\"\ninclude \"b\"\n",
                                            "/main"),
                     SMLoc());
  const char *mainText = includes.buffer(1).text().data();
  includes.addBuffer(TextBuffer::fromString("", "/a"),
                     SMLoc::fromPointer(mainText + 11));
  includes.addBuffer(TextBuffer::fromString("", bigPath),
                     SMLoc::fromPointer(mainText + 23));

  // A main file too big for its line table, including one small name.
  SourceMgr longMain;
  longMain.addBuffer(TextBuffer::fromString(lineFeeds + "include \"a\"", "/main"),
                     SMLoc());
  longMain.addBuffer(TextBuffer::fromString("", "/a"),
                     SMLoc::fromPointer(longMain.buffer(1).text().end()));

  const auto bigURI = URIForFile::fromFile(bigPath, "file");
  ASSERT_TRUE(bigURI);
  const SourceMgrInclude bigInclude(*bigURI, trelk::lsp::Range{});
  const LineIndex bigIndex(lineFeeds.substr(0, kBigSize / 4));
  ASSERT_FALSE(bigIndex.outOfMemory());

  struct Row {
    const char *name;
    std::function<std::string()> call;
    std::string expected;
  } rows[] = {
      {"a line table that cannot be built gives no line",
       [&] {
         const auto [line, column] =
             lines.getLineAndColumn(SMLoc::fromPointer(lastLineFeed));
         return std::to_string(line) + ":" + std::to_string(column);
       },
       "0:0"},
      {"a doc comment that cannot be copied is absent",
       [&] {
         return ozmet::lsp::extractSourceDocComment(
                    comments, SMLoc::fromPointer(declaration))
             .value_or("absent");
       },
       "absent"},
      {"a hover that cannot be rendered has the empty text",
       [&] {
         const trelk::lsp::Hover hover = bigInclude.buildHover();
         return "[" + hover.contents.value + "] " +
                (hover.range ? "with range" : "without range");
       },
       "[] with range"},
      {"includes that cannot all be gathered leave the list as it was",
       [&] { return gatheredOutcome(includes); },
       "1 /before"},
      {"includes whose lines cannot be counted leave the list as it was",
       [&] { return gatheredOutcome(longMain); },
       "1 /before"},
      {"a path too big to normalise is out of memory",
       [&] { return uriOutcome(URIForFile::fromFile(bigPath, "file")); },
       "out of memory"},
      {"a URI too big to decode is out of memory",
       [&] { return uriOutcome(URIForFile::fromURI(bigFileURI)); },
       "out of memory"},
      {"an index that cannot be built describes the empty text",
       [&] { return indexOutcome(LineIndex(lineFeeds)); },
       "out of memory, lines 1, size 0, end 0:0"},
      {"an index that cannot be copied describes the empty text",
       [&] {
         const LineIndex copy(bigIndex);
         LineIndex assigned(trelk::StringRef("a\nb"));
         assigned = bigIndex;
         return indexOutcome(copy) + "; " + indexOutcome(assigned);
       },
       "out of memory, lines 1, size 0, end 0:0; "
       "out of memory, lines 1, size 0, end 0:0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const ozmet::test_support::ChildOutcome child =
        ozmet::test_support::runWithAddressSpaceHeadroom(kHeadroom, row.call);
    ASSERT_TRUE(child.exited) << "the child died of signal " << child.signal;
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.output, row.expected);
  }
}

TEST(OutOfMemoryTest, WithRoomTheSameCallsSucceed) {
  // The rows above, with memory to spare: each call gives its usual result,
  // so the values above come from the failed allocation alone.
  SourceMgr includes;
  includes.addBuffer(TextBuffer::fromString("include \"a\"\n", "/main"),
                     SMLoc());
  includes.addBuffer(TextBuffer::fromString("", "/a"),
                     SMLoc::fromPointer(includes.buffer(1).text().data() + 11));
  EXPECT_EQ(gatheredOutcome(includes), "2 /before /a");
  trelk::SmallVector<SourceMgrInclude, 2> gathered;
  ozmet::lsp::gatherIncludeFiles(includes, gathered);
  ASSERT_EQ(gathered.size(), 1u);
  EXPECT_EQ(gathered[0].buildHover().contents.value, "`a`\n***\n/a");
  EXPECT_EQ(indexOutcome(LineIndex(trelk::StringRef("a\nb"))),
            "built, lines 2, size 3, end 1:1");
  EXPECT_EQ(uriOutcome(URIForFile::fromURI("file:///a/b")), "uri /a/b");
  SourceMgr comments;
  comments.addBuffer(TextBuffer::fromString("first\n//cc\ndecl\n", "/c"), SMLoc());
  EXPECT_EQ(ozmet::lsp::extractSourceDocComment(
                comments,
                SMLoc::fromPointer(comments.buffer(1).text().end() - 5)),
            "cc");
  EXPECT_EQ(comments.getLineAndColumn(
                SMLoc::fromPointer(comments.buffer(1).text().end() - 1)),
            std::make_pair(3u, 5u));
}

TEST(OutOfMemoryTest, ANullBufferIsNotAdded) {
  SourceMgr sourceMgr;
  EXPECT_EQ(sourceMgr.addBuffer(nullptr, SMLoc()), 0u);
  EXPECT_EQ(sourceMgr.bufferCount(), 0u);
}

} // namespace
