// What each service gives when an allocation it needs fails: every row runs
// one call in a child process whose address space leaves too little room
// for the call's result, and prints what came back. Before the calls threw
// nothing, such a child died of the escaping std::bad_alloc.
#include "lsp/SourceMgrUtils.h"
#include "ozmet/test_support/MemoryLimit.h"
#include "trelk/SourceMgr.h"
#include "trelk/TextBuffer.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/TextDocument.h"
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
// Twice the 32 MiB headroom, so a single copy of a text this long cannot fit in a child, while the
// short strings a row prints still can.
constexpr std::size_t kBigSize = std::size_t(64) << 20;

// Both numbers count from zero: the end of "a\nb" prints as 1:1.
std::string positionText(const trelk::lsp::Position &position) {
  return std::to_string(position.line) + ":" +
         std::to_string(position.character);
}

// Only the first eight characters of the path are printed, so a huge path that did get through
// would not flood the child's output; "/a/b" is short enough to appear whole.
std::string uriOutcome(const trelk::lsp::Expected<URIForFile> &uri) {
  return uri ? "uri " + uri->path().str().substr(0, 8) : uri.error().message;
}

// The largest possible offset lies past any text, and position() answers it with the end of the
// text. For "a\nb" that is 1:1, and for the empty text 0:0, so the last field shows which text the
// index describes.
std::string indexOutcome(const LineIndex &index) {
  return std::string(index.outOfMemory() ? "out of memory" : "built") +
         ", lines " + std::to_string(index.lineCount()) + ", size " +
         std::to_string(index.textSize()) + ", end " +
         positionText(index.position(std::size_t(-1),
                                     trelk::lsp::PositionEncoding::utf16));
}

// What apply() said, and whether `document` still holds `text`, at
// `version`, with an index of it.
std::string documentOutcome(const std::optional<trelk::lsp::ContentChangeProblem> &problem,
                            const trelk::lsp::TextDocument &document,
                            const std::string &text) {
  // The document comes by reference, so everything read here is its state after apply() has
  // returned, even when the apply() call is another argument of the same call. The text is
  // compared and not printed, as it may be 64 MiB long.
  const trelk::lsp::LineIndex &index = document.lineIndex();
  return (problem ? problem->message() : "applied") +
         (document.text() == text ? ", holds the text" : ", another text") + ", version " +
         std::to_string(document.version()) + ", lines " +
         std::to_string(index.lineCount()) + ", end " +
         positionText(index.position(std::size_t(-1),
                                     trelk::lsp::PositionEncoding::utf16));
}

// Gathers the includes of `sourceMgr` after a record that was there before,
// and lists the paths.
std::string gatheredOutcome(const SourceMgr &sourceMgr) {
  // The record put in first tells a list restored to its earlier contents, "1 /before", from one
  // that was merely emptied, which would print "0".
  trelk::SmallVector<SourceMgrInclude, 2> gathered;
  gathered.emplace_back(*URIForFile::fromFile("/before", "file"),
                        trelk::lsp::Range{});
  // Nothing is returned here to tell of a failure; it shows only in the list keeping its old size.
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
  // Buffer ids start at 1, so buffer(1) is the one just added. The last line feed is the farthest
  // place to look up, with all the others before it.
  const char *lastLineFeed = lines.buffer(1).text().end() - 1;

  // A declaration under a comment whose text is bigger than the headroom.
  SourceMgr comments;
  comments.addBuffer(TextBuffer::fromString("first\n//" + std::string(kBigSize, 'c') +
                                                "\ndecl\n",
                                            "/comment"),
                     SMLoc());
  // "decl\n" is five characters long, so this points at the "d", right below the comment line.
  const char *declaration = comments.buffer(1).text().end() - 5;

  // A main file including a small name, which gathers, then a huge one.
  SourceMgr includes;
  includes.addBuffer(TextBuffer::fromString("include \"a\"\ninclude \"b\"\n",
                                            "/main"),
                     SMLoc());
  // Include locations point just past the closing quote. In the main text the first quote closes
  // at offset 10 and the second at 22, hence 11 and 23 below.
  const char *mainText = includes.buffer(1).text().data();
  includes.addBuffer(TextBuffer::fromString("", "/a"),
                     SMLoc::fromPointer(mainText + 11));
  // The huge name belongs to the buffer; the main text says only "b". Since "/a" comes first,
  // gathering has already had one success to take back when this one fails.
  includes.addBuffer(TextBuffer::fromString("", bigPath),
                     SMLoc::fromPointer(mainText + 23));

  // A main file too big for its line table, including one small name.
  SourceMgr longMain;
  longMain.addBuffer(TextBuffer::fromString(lineFeeds + "include \"a\"", "/main"),
                     SMLoc());
  // The main text has no line feed after the closing quote, so its end is the place just past the
  // quote.
  longMain.addBuffer(TextBuffer::fromString("", "/a"),
                     SMLoc::fromPointer(longMain.buffer(1).text().end()));

  // Built here with memory to spare, so that in the hover row the rendering is what fails and not
  // the making of the URI.
  const auto bigURI = URIForFile::fromFile(bigPath, "file");
  ASSERT_TRUE(bigURI);
  const SourceMgrInclude bigInclude(*bigURI, trelk::lsp::Range{});
  // A quarter of the line feeds, 16 Mi of them, already makes an index too big to copy within the
  // headroom. It has to be built successfully here, or the copy row would only be copying a failed
  // index.
  const LineIndex bigIndex(lineFeeds.substr(0, kBigSize / 4));
  ASSERT_FALSE(bigIndex.outOfMemory());

  // A document whose text fills its storage, so that any change that makes
  // it longer needs new storage bigger than the headroom.
  const std::string bigText = std::string(kBigSize - 2, 'a') + "\nb";
  trelk::lsp::TextDocument bigDocument(bigText, 4);
  ASSERT_FALSE(bigDocument.outOfMemory());
  using trelk::lsp::PositionEncoding;
  using trelk::lsp::TextDocumentContentChangeEvent;
  using trelk::lsp::Range;
  // Inserts at the very end, after the "b", making the text two characters longer than its storage
  // was filled with.
  const std::vector<TextDocumentContentChangeEvent> longer = {{Range{{1, 1}, {1, 1}}, "cd"}};
  // The second range refers to the text as the first change left it, with an empty last line. The
  // sizes go from kBigSize to kBigSize - 1, then to kBigSize + 2.
  const std::vector<TextDocumentContentChangeEvent> shorterThenLonger = {
      {Range{{1, 0}, {1, 1}}, ""}, {Range{{1, 0}, {1, 0}}, "cde"}};
  // A change without a range replaces the whole text. The new text equals the old, but still has
  // to be copied from the event.
  const std::vector<TextDocumentContentChangeEvent> wholeText = {{std::nullopt, bigText}};
  const std::vector<TextDocumentContentChangeEvent> shorterThenWholeText = {
      {Range{{1, 0}, {1, 1}}, ""}, {std::nullopt, bigText}};
  // A copy made ahead, so that the last row can move it into a document without allocating the
  // text again, and still has lineFeeds to compare with.
  std::string lineFeedsToOpen = lineFeeds;

  // The lambdas capture by reference, but each runs in its own child process, so what it changes
  // never reaches the parent. That is why several rows can use bigDocument and each find it at its
  // first state.
  struct Row {
    const char *name;
    std::function<std::string()> call;
    std::string expected;
  } rows[] = {
      {"a line table that cannot be built gives no line",
       [&] {
         // Real lines and columns count from one, so 0:0 cannot be mistaken for a place in the
         // text.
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
         // The range needs no big allocation, so it is still given when the contents come back
         // empty.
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
      {"a copy of an index that ran out of memory still says so",
       [&] {
         // This index fails inside the child. Copying its empty remains needs little memory, so a
         // copy that did not carry the flag over would print "built".
         const LineIndex failed(lineFeeds);
         const LineIndex copy(failed);
         LineIndex assigned(trelk::StringRef("a\nb"));
         assigned = failed;
         return indexOutcome(copy) + "; " + indexOutcome(assigned);
       },
       "out of memory, lines 1, size 0, end 0:0; "
       "out of memory, lines 1, size 0, end 0:0"},
      {"a change with no room leaves the document as it was",
       [&] {
         return documentOutcome(bigDocument.apply(longer, PositionEncoding::utf16),
                                bigDocument, bigText);
       },
       "content change 1 ran out of memory, holds the text, version 4, lines 2, end 1:1"},
      {"ranged changes with no room for their gap leave the document as it was",
       [&] {
         // The first change only deletes, yet it is the one named: the room for the run of ranged
         // changes is needed before either is made.
         return documentOutcome(
             bigDocument.apply(shorterThenLonger, PositionEncoding::utf16),
             bigDocument, bigText);
       },
       "content change 1 ran out of memory, holds the text, version 4, lines 2, end 1:1"},
      {"a change with no room undoes the changes before it",
       [&] {
         // Here the failure is at change 2, after the "b" was deleted. Holding the text with its
         // end at 1:1 shows that the "b" is back; without it the end would be 1:0.
         return documentOutcome(
             bigDocument.apply(shorterThenWholeText, PositionEncoding::utf16),
             bigDocument, bigText);
       },
       "content change 2 ran out of memory, holds the text, version 4, lines 2, end 1:1"},
      {"a whole text with no room leaves the document as it was",
       [&] {
         return documentOutcome(bigDocument.apply(wholeText, PositionEncoding::utf16),
                                bigDocument, bigText);
       },
       "content change 1 ran out of memory, holds the text, version 4, lines 2, end 1:1"},
      {"a document whose index cannot be built keeps its text",
       [&] {
         // The text is moved in and needs no new storage, so only the index can fail, and the
         // document must keep its text regardless.
         trelk::lsp::TextDocument document(std::move(lineFeedsToOpen), 1);
         return std::string(document.outOfMemory() ? "out of memory" : "indexed") +
                (document.text() == lineFeeds ? ", text kept" : ", text lost");
       },
       "out of memory, text kept"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const ozmet::test_support::ChildOutcome child =
        ozmet::test_support::runWithAddressSpaceHeadroom(kHeadroom, row.call);
    // A child killed by a signal has no exit status or output worth comparing, so the test ends
    // here and the rows after it do not run.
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
  // The hover holds the include's name in backquotes, a rule, then the whole path, which is why a
  // huge path makes it too big to render.
  EXPECT_EQ(gathered[0].buildHover().contents.value, "`a`\n***\n/a");
  EXPECT_EQ(indexOutcome(LineIndex(trelk::StringRef("a\nb"))),
            "built, lines 2, size 3, end 1:1");
  trelk::lsp::TextDocument document(std::string(1000, 'a') + "\nb", 4);
  // Deleting "b" and inserting "cde" at 1:0 ends the text at 1:3. The version stays 4 after a
  // success too, as apply() is not given a new one.
  EXPECT_EQ(documentOutcome(document.apply({{trelk::lsp::Range{{1, 0}, {1, 1}}, ""},
                                            {trelk::lsp::Range{{1, 0}, {1, 0}}, "cde"}},
                                           trelk::lsp::PositionEncoding::utf16),
                            document, std::string(1000, 'a') + "\ncde"),
            "applied, holds the text, version 4, lines 2, end 1:3");
  EXPECT_EQ(uriOutcome(URIForFile::fromURI("file:///a/b")), "uri /a/b");
  SourceMgr comments;
  comments.addBuffer(TextBuffer::fromString("first\n//cc\ndecl\n", "/c"), SMLoc());
  // The two slashes are dropped from the comment's text, and "first" above it is no part of it.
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
  // Zero is free to mean that no buffer was added, because the first real id is 1.
  EXPECT_EQ(sourceMgr.addBuffer(nullptr, SMLoc()), 0u);
  EXPECT_EQ(sourceMgr.bufferCount(), 0u);
}

} // namespace
