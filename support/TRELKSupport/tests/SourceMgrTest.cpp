#include "trelk/SourceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trelk {
namespace {

using LineColumn = std::pair<std::uint32_t, std::uint32_t>;

SMLoc at(const SourceMgr &sm, unsigned id, std::size_t offset) {
  return SMLoc::fromPointer(sm.buffer(id).text().data() + offset);
}

TEST(TextBufferTest, TextIsFollowedByNul) {
  for (std::string text : {std::string(), std::string("ab"),
                           std::string(100, 'x'), std::string("a\0b", 3)}) {
    SCOPED_TRACE(text);
    auto buffer = TextBuffer::fromString(text, "/n");
    EXPECT_EQ(buffer->text(), StringRef(text));
    EXPECT_EQ(buffer->text().data()[text.size()], '\0');
    EXPECT_EQ(buffer->name(), "/n");
  }
}

TEST(SourceMgrTest, NumbersBuffersFromOneAndKeepsIncludeLocations) {
  SourceMgr sm;
  EXPECT_EQ(sm.bufferCount(), 0u);
  EXPECT_EQ(sm.addBuffer(TextBuffer::fromString("include \"a\"\n", "/m"),
                         SMLoc()),
            1u);
  const SMLoc includeLoc = at(sm, 1, 11);
  EXPECT_EQ(sm.addBuffer(TextBuffer::fromString("x", "/a"), includeLoc), 2u);
  EXPECT_EQ(sm.bufferCount(), 2u);
  EXPECT_EQ(sm.buffer(2).name(), "/a");
  EXPECT_FALSE(sm.includedFrom(1).isValid());
  EXPECT_EQ(sm.includedFrom(2), includeLoc);
  EXPECT_FALSE(sm.includedFrom(0).isValid());
  EXPECT_FALSE(sm.includedFrom(3).isValid());
}

TEST(SourceMgrTest, FindsTheBufferOfEveryByteAndOfTheNulAfterIt) {
  SourceMgr sm;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i)
    texts.push_back(std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26));
  for (const std::string &text : texts)
    sm.addBuffer(TextBuffer::fromString(text, "b"), SMLoc());
  for (unsigned id = 1; id <= sm.bufferCount(); ++id) {
    const StringRef text = sm.buffer(id).text();
    for (std::size_t offset = 0; offset <= text.size(); ++offset)
      ASSERT_EQ(sm.FindBufferContainingLoc(at(sm, id, offset)), id);
  }
  EXPECT_EQ(sm.FindBufferContainingLoc(SMLoc()), 0u);
  const char elsewhere[] = "not in any buffer";
  EXPECT_EQ(sm.FindBufferContainingLoc(SMLoc::fromPointer(elsewhere)), 0u);
}

TEST(SourceMgrTest, LineAndColumnCountFromOneInBytes) {
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("ab\n\ncd\r\nef", "b"), SMLoc());
  struct Case {
    std::size_t offset;
    LineColumn expected;
  } cases[] = {
      {0, {1, 1}}, {1, {1, 2}}, {2, {1, 3}},  // the line feed ends line 1
      {3, {2, 1}}, {4, {3, 1}}, {6, {3, 3}},  // the carriage return is a byte
      {8, {4, 1}}, {10, {4, 3}},              // the NUL after the text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(sm.getLineAndColumn(at(sm, 1, c.offset)), c.expected);
    EXPECT_EQ(sm.getLineAndColumn(at(sm, 1, c.offset), 1), c.expected);
  }
  const char elsewhere[] = "x";
  EXPECT_EQ(sm.getLineAndColumn(SMLoc::fromPointer(elsewhere)), LineColumn(0, 0));
  EXPECT_EQ(sm.getLineAndColumn(SMLoc()), LineColumn(0, 0));
  EXPECT_EQ(sm.getLineAndColumn(at(sm, 1, 0), 2), LineColumn(0, 0));
}

// Texts whose line feeds fill the sampled runs of the line table exactly,
// all but one, and not at all: every offset's line and column, and the NUL
// after the text, agree with a count of the line feeds before it.
TEST(SourceMgrTest, LineAndColumnOfEveryOffsetOfManyLines) {
  for (const std::size_t lines : {63, 64, 65, 128, 129, 1000}) {
    SCOPED_TRACE(lines);
    std::string text;
    for (std::size_t line = 0; line < lines; ++line)
      text += std::string(line % 5, 'x') + '\n';
    text += "tail";
    SourceMgr sm;
    sm.addBuffer(TextBuffer::fromString(text, "lines"), SMLoc());
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      ASSERT_EQ(sm.getLineAndColumn(at(sm, 1, offset), 1),
                LineColumn(line, column))
          << "offset " << offset;
      if (offset < text.size() && text[offset] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  }
}

// The line tables are built on first use; concurrent first uses must agree.
// A buffer over bytes the test owns, so that buffers sit at chosen places.
class BufferOver final : public TextBuffer {
public:
  BufferOver(const char *start, std::size_t size) : TextBuffer(start, size) {}
  StringRef name() const override { return "over"; }
};

TEST(SourceMgrTest, FindsBuffersAddedOutOfAddressOrder) {
  static const char storage[] = "aaa\0bbb\0ccc"; // three texts, each NUL-ended
  SourceMgr sm;
  sm.addBuffer(std::make_unique<BufferOver>(storage + 8, 3), SMLoc());
  EXPECT_EQ(sm.FindBufferContainingLoc(SMLoc::fromPointer(storage + 9)), 1u);
  EXPECT_EQ(sm.FindBufferContainingLoc(SMLoc::fromPointer(storage + 1)), 0u);
  // Added below the first, after a query has been answered.
  sm.addBuffer(std::make_unique<BufferOver>(storage + 4, 3), SMLoc());
  sm.addBuffer(std::make_unique<BufferOver>(storage, 3), SMLoc());
  const unsigned expected[] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1};
  for (std::size_t offset = 0; offset < sizeof storage; ++offset)
    EXPECT_EQ(sm.FindBufferContainingLoc(SMLoc::fromPointer(storage + offset)),
              expected[offset])
        << offset;
  EXPECT_EQ(sm.getLineAndColumn(SMLoc::fromPointer(storage + 5)),
            LineColumn(1, 2));
}

// Buffers laid over one storage of NUL bytes, each (offset, size), added in
// the order given; the owner of every place of the storage, 0 for none.
struct Layout {
  const char *name;
  std::vector<std::pair<std::size_t, std::size_t>> buffers;
  std::vector<unsigned> owners;
};

// The owners FindBufferContainingLoc gives for every place of a storage,
// once with a query after each addition (so that each out-of-order one is
// sorted in at once) and once with queries only at the end.
std::vector<std::vector<unsigned>>
ownersOfEveryPlace(const std::vector<std::pair<std::size_t, std::size_t>> &buffers,
                   std::size_t storageSize) {
  const std::vector<char> storage(storageSize, '\0');
  std::vector<std::vector<unsigned>> answers;
  for (bool queryAfterEachAddition : {true, false}) {
    SourceMgr sm;
    for (const auto &[offset, size] : buffers) {
      sm.addBuffer(std::make_unique<BufferOver>(storage.data() + offset, size),
                   SMLoc());
      if (queryAfterEachAddition)
        sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data()));
    }
    std::vector<unsigned> owners;
    for (std::size_t place = 0; place < storageSize; ++place)
      owners.push_back(
          sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data() + place)));
    answers.push_back(owners);
  }
  return answers;
}

TEST(SourceMgrTest, BuffersInsideBuffers) {
  const Layout layouts[] = {
      {"side by side", {{0, 2}, {3, 1}}, {1, 1, 1, 2, 2, 0}},
      {"a nested buffer", {{0, 6}, {1, 2}}, {1, 2, 2, 2, 1, 1, 1, 0}},
      {"the nested one added first", {{1, 2}, {0, 6}}, {2, 1, 1, 1, 2, 2, 2, 0}},
      {"nested at the start", {{0, 5}, {0, 2}}, {2, 2, 2, 1, 1, 1, 0}},
      {"nested at the start, added first", {{0, 2}, {0, 5}}, {1, 1, 1, 2, 2, 2, 0}},
      {"ending on the enclosing NUL", {{0, 5}, {3, 2}}, {1, 1, 1, 2, 2, 2, 0}},
      {"two inside one", {{0, 9}, {1, 1}, {4, 2}}, {1, 2, 2, 1, 3, 3, 3, 1, 1, 1, 0}},
      {"three deep", {{0, 9}, {1, 6}, {2, 2}},
       {1, 2, 3, 3, 3, 2, 2, 2, 1, 1, 0}},
      {"the same bytes twice", {{1, 2}, {1, 2}}, {0, 2, 2, 2, 0}},
      {"overlapping ends", {{0, 4}, {2, 4}}, {1, 1, 2, 2, 2, 2, 2, 0}},
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    for (const std::vector<unsigned> &owners :
         ownersOfEveryPlace(layout.buffers, layout.owners.size()))
      EXPECT_EQ(owners, layout.owners);
  }
}

// The owner of each of `places` places by the rule: of the buffers (offset,
// size) holding a place, the one starting last, then the shortest, then
// the one with the highest id.
std::vector<unsigned>
ownersByTheRule(const std::vector<std::pair<std::size_t, std::size_t>> &buffers,
                std::size_t places) {
  std::vector<unsigned> owners;
  for (std::size_t place = 0; place < places; ++place) {
    unsigned owner = 0;
    for (unsigned id = 1; id <= buffers.size(); ++id) {
      const auto [offset, size] = buffers[id - 1];
      if (place < offset || place > offset + size)
        continue;
      const auto [ownerOffset, ownerSize] =
          owner == 0 ? std::pair<std::size_t, std::size_t>() : buffers[owner - 1];
      if (owner == 0 || offset > ownerOffset || (offset == ownerOffset && size <= ownerSize))
        owner = id;
    }
    owners.push_back(owner);
  }
  return owners;
}

// Every layout of three buffers over seven places, in every order of
// addition, against the rule itself: of the buffers holding a place, the
// one starting last, then the shortest, then the one added last.
TEST(SourceMgrTest, EveryLayoutOfThreeBuffersFollowsTheRule) {
  constexpr std::size_t kPlaces = 7;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t offset = 0; offset < kPlaces; ++offset)
    for (std::size_t size = 0; offset + size < kPlaces; ++size)
      spans.emplace_back(offset, size);
  for (const auto &first : spans)
    for (const auto &second : spans)
      for (const auto &third : spans) {
        const std::vector<std::pair<std::size_t, std::size_t>> buffers = {
            first, second, third};
        const std::vector<unsigned> expected = ownersByTheRule(buffers, kPlaces);
        for (const std::vector<unsigned> &owners :
             ownersOfEveryPlace(buffers, kPlaces))
          ASSERT_EQ(owners, expected)
              << first.first << "+" << first.second << " " << second.first
              << "+" << second.second << " " << third.first << "+"
              << third.second;
      }
}

// A buffer replaced in a sorted manager (a query came first) or in one
// still to sort, against the rule with the new span in the old one's id.
TEST(SourceMgrTest, ReplacedBuffersFollowTheRule) {
  constexpr std::size_t kPlaces = 7;
  const std::vector<char> storage(kPlaces, '\0');
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t offset = 0; offset < kPlaces; ++offset)
    for (std::size_t size = 0; offset + size < kPlaces; ++size)
      spans.emplace_back(offset, size);
  const std::pair<std::size_t, std::size_t> replacedSpans[] = {{0, 6}, {3, 0}};
  for (unsigned replaced = 1; replaced <= 3; ++replaced)
    for (const auto &before : replacedSpans)
      for (const auto &one : spans)
        for (const auto &other : spans)
          for (const auto &after : spans)
            for (bool sortedFirst : {true, false}) {
              std::vector<std::pair<std::size_t, std::size_t>> buffers = {one, other};
              buffers.insert(buffers.begin() + (replaced - 1), before);
              SourceMgr sm;
              for (const auto &[offset, size] : buffers)
                sm.addBuffer(std::make_unique<BufferOver>(storage.data() + offset, size),
                             SMLoc());
              if (sortedFirst)
                sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data()));
              // The whole text replaced, as a change of every byte makes it.
              ASSERT_TRUE(sm.replaceBuffer(
                  replaced, std::make_unique<BufferOver>(storage.data() + after.first, after.second),
                  0, before.second, after.second));
              buffers[replaced - 1] = after;
              std::vector<unsigned> owners;
              for (std::size_t place = 0; place < kPlaces; ++place)
                owners.push_back(sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data() + place)));
              ASSERT_EQ(owners, ownersByTheRule(buffers, kPlaces))
                  << replaced << " " << one.first << "+" << one.second << " " << other.first
                  << "+" << other.second << " to " << after.first << "+" << after.second;
            }
}

// Buffers removed and added among others, in a sorted manager or one
// still to sort, against the rule with the ids the splice gives.
TEST(SourceMgrTest, SplicedBuffersFollowTheRule) {
  constexpr std::size_t kPlaces = 7;
  const std::vector<char> storage(kPlaces, '\0');
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  Spans spans;
  for (std::size_t offset = 0; offset < kPlaces; ++offset)
    for (std::size_t size = 0; offset + size < kPlaces; ++size)
      spans.emplace_back(offset, size);
  struct Splice {
    unsigned first, count;
    Spans added;
  };
  const Splice splices[] = {
      {2, 1, {}}, {2, 1, {{1, 2}, {1, 2}}}, {3, 0, {{3, 1}}}, {2, 2, {{0, 6}}}, {4, 0, {{2, 0}}}};
  for (const auto &one : spans)
    for (const auto &two : spans)
      for (const auto &three : spans)
        for (const Splice &splice : splices)
          for (bool sortedFirst : {true, false}) {
            Spans buffers = {one, two, three};
            SourceMgr sm;
            for (const auto &[offset, size] : buffers)
              sm.addBuffer(std::make_unique<BufferOver>(storage.data() + offset, size), SMLoc());
            if (sortedFirst)
              sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data()));
            std::vector<SourceMgr::AddedBuffer> added;
            for (const auto &[offset, size] : splice.added)
              added.emplace_back(std::make_unique<BufferOver>(storage.data() + offset, size), SMLoc());
            ASSERT_TRUE(sm.replaceBuffers(splice.first, splice.count, std::move(added)));
            buffers.erase(buffers.begin() + (splice.first - 1),
                          buffers.begin() + (splice.first - 1 + splice.count));
            buffers.insert(buffers.begin() + (splice.first - 1), splice.added.begin(),
                           splice.added.end());
            ASSERT_EQ(sm.bufferCount(), buffers.size());
            std::vector<unsigned> owners;
            for (std::size_t place = 0; place < kPlaces; ++place)
              owners.push_back(sm.FindBufferContainingLoc(SMLoc::fromPointer(storage.data() + place)));
            ASSERT_EQ(owners, ownersByTheRule(buffers, kPlaces))
                << one.first << "+" << one.second << " " << two.first << "+" << two.second << " "
                << three.first << "+" << three.second << " splice at " << splice.first;
          }
}

// A splice keeps the buffers around it, with their include locations and
// line tables; one that does not fit changes nothing.
TEST(SourceMgrTest, ASpliceRenumbersTheBuffersAfterIt) {
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("a\nb\nc\n", "/m"), SMLoc());
  for (const char *name : {"/x", "/y", "/z"})
    sm.addBuffer(TextBuffer::fromString("one\ntwo", name), at(sm, 1, 2));
  EXPECT_EQ(sm.getLineAndColumn(at(sm, 4, 5)), LineColumn(2, 2));
  std::vector<SourceMgr::AddedBuffer> added;
  added.emplace_back(TextBuffer::fromString("p", "/p"), at(sm, 1, 4));
  added.emplace_back(TextBuffer::fromString("q", "/q"), at(sm, 1, 6));
  ASSERT_TRUE(sm.replaceBuffers(3, 1, std::move(added)));
  std::vector<std::string> names;
  for (unsigned id = 1; id <= sm.bufferCount(); ++id)
    names.push_back(sm.buffer(id).name().str());
  EXPECT_EQ(names, (std::vector<std::string>{"/m", "/x", "/p", "/q", "/z"}));
  EXPECT_EQ(sm.includedFrom(3), at(sm, 1, 4));
  EXPECT_EQ(sm.includedFrom(4), at(sm, 1, 6));
  EXPECT_EQ(sm.includedFrom(5), at(sm, 1, 2));
  EXPECT_EQ(sm.getLineAndColumn(at(sm, 5, 5)), LineColumn(2, 2));
  EXPECT_EQ(sm.FindBufferContainingLoc(at(sm, 5, 1)), 5u);
  EXPECT_EQ(sm.FindBufferContainingLoc(at(sm, 3, 0)), 3u);
  std::vector<SourceMgr::AddedBuffer> none;
  EXPECT_FALSE(sm.replaceBuffers(1, 1, {}));
  EXPECT_FALSE(sm.replaceBuffers(5, 2, {}));
  EXPECT_FALSE(sm.replaceBuffers(7, 0, {}));
  none.emplace_back(nullptr, SMLoc());
  EXPECT_FALSE(sm.replaceBuffers(2, 0, std::move(none)));
  EXPECT_EQ(sm.bufferCount(), 5u);
  // Removing every buffer but the first, and adding at the end.
  ASSERT_TRUE(sm.replaceBuffers(2, 4, {}));
  EXPECT_EQ(sm.bufferCount(), 1u);
  added.clear();
  added.emplace_back(TextBuffer::fromString("r", "/r"), at(sm, 1, 0));
  ASSERT_TRUE(sm.replaceBuffers(2, 0, std::move(added)));
  EXPECT_EQ(sm.buffer(2).name(), "/r");
  EXPECT_EQ(sm.FindBufferContainingLoc(at(sm, 2, 0)), 2u);
}

// Include locations in a replaced text move with their bytes; its line
// table is made again; a change that does not fit changes nothing.
TEST(SourceMgrTest, ReplacingATextMovesTheIncludeLocationsInIt) {
  struct Row {
    const char *name;
    std::size_t start, removed;
    const char *inserted;
    // Where the includes at offsets 3 and 8 and on the NUL byte (10) lie.
    std::size_t expected[3];
  };
  const std::string before = "ab\ncd\nefgh";
  const Row rows[] = {
      {"an insertion before them", 0, 0, "xy\n", {6, 11, 13}},
      {"an insertion between them", 5, 0, "zz", {3, 10, 12}},
      {"a removal that holds one", 7, 2, "", {3, 7, 8}},
      {"a change that holds one", 2, 5, "-", {2, 4, 6}},
      {"an insertion at the end", 10, 0, "!", {3, 8, 11}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string after = before;
    after.replace(row.start, row.removed, row.inserted);
    SourceMgr sm;
    sm.addBuffer(TextBuffer::fromString(before, "/m"), SMLoc());
    for (std::size_t offset : {3, 8, 10})
      sm.addBuffer(TextBuffer::fromString("i", "/i"), at(sm, 1, offset));
    sm.addBuffer(TextBuffer::fromString("j", "/j"), at(sm, 2, 1));
    EXPECT_EQ(sm.getLineAndColumn(at(sm, 1, 3)), LineColumn(2, 1));
    ASSERT_TRUE(sm.replaceBuffer(1, TextBuffer::fromString(after, "/n"), row.start, row.removed,
                                 std::string(row.inserted).size()));
    EXPECT_EQ(sm.buffer(1).text(), after);
    EXPECT_EQ(sm.buffer(1).name(), "/n");
    for (unsigned id = 2; id <= 4; ++id) {
      EXPECT_EQ(sm.includedFrom(id), at(sm, 1, row.expected[id - 2])) << id;
      EXPECT_EQ(sm.FindBufferContainingLoc(sm.includedFrom(id)), 1u);
    }
    // An include location in another buffer stays.
    EXPECT_EQ(sm.includedFrom(5), at(sm, 2, 1));
    const std::size_t lastLine = after.rfind('\n') + 1;
    EXPECT_EQ(sm.getLineAndColumn(at(sm, 1, lastLine)),
              LineColumn(static_cast<std::uint32_t>(std::count(after.begin(), after.end(), '\n') + 1), 1));
  }
  SourceMgr sm;
  sm.addBuffer(TextBuffer::fromString("abc", "/m"), SMLoc());
  EXPECT_FALSE(sm.replaceBuffer(2, TextBuffer::fromString("abc", "/m"), 0, 0, 0));
  EXPECT_FALSE(sm.replaceBuffer(1, nullptr, 0, 0, 0));
  EXPECT_FALSE(sm.replaceBuffer(1, TextBuffer::fromString("abcd", "/m"), 0, 0, 0));
  EXPECT_FALSE(sm.replaceBuffer(1, TextBuffer::fromString("abcd", "/m"), 3, 2, 3));
  EXPECT_FALSE(sm.replaceBuffer(1, TextBuffer::fromString("ab", "/m"), 0, 1, 3));
  EXPECT_EQ(sm.buffer(1).text(), "abc");
}

TEST(SourceMgrTest, ConcurrentQueriesAgree) {
  SourceMgr sm;
  std::string text;
  for (int line = 0; line < 2000; ++line)
    text += "line " + std::to_string(line) + "\n";
  for (int i = 0; i < 8; ++i)
    sm.addBuffer(TextBuffer::fromString(text, "b"), SMLoc());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned id = 1; id <= sm.bufferCount(); ++id) {
        const StringRef bufferText = sm.buffer(id).text();
        for (std::size_t offset = t; offset < bufferText.size(); offset += 97) {
          const SMLoc loc = at(sm, id, offset);
          const std::uint32_t expectedLine = static_cast<std::uint32_t>(
              1 + std::count(bufferText.begin(), bufferText.begin() + offset, '\n'));
          if (sm.FindBufferContainingLoc(loc) != id ||
              sm.getLineAndColumn(loc).first != expectedLine)
            ++mismatches[t];
        }
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(SMDiagnosticTest, PrintsLikeACompiler) {
  SMDiagnostic diagnostic{"db.yaml", 3, 7, SMDiagnostic::Kind::error, "bad", std::nullopt};
  EXPECT_EQ(diagnostic.str(), "db.yaml:3:7: error: bad");
  diagnostic.bufferName.clear();
  EXPECT_EQ(diagnostic.str(), "3:7: error: bad");
  diagnostic.line = 0;
  EXPECT_EQ(diagnostic.str(), "error: bad");
}

} // namespace
} // namespace trelk
