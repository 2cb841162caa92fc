/*
 * Tests SmallVector's storage rules, and briefly ArrayRef's views. Most tests compare data() and
 * capacity() before and after an operation to see whether the storage moved. Tables of lambdas run
 * the same checks over many operations through SmallVectorImpl, which hides the inline size.
 * Fragile, an element that counts its live instances and can throw on a chosen copy, shows that
 * failed operations undo their work.
 */
#include "trelk/ArrayRef.h"
#include "trelk/SmallVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace trelk {
namespace {

// Appends through the size-erased interface, as library functions do.
void appendWords(SmallVectorImpl<std::string> &out, int count) {
  for (int i = 0; i < count; ++i)
    out.emplace_back("word number " + std::to_string(i) +
                     " long enough to live on the heap");
}

TEST(SmallVectorTest, StaysInlineUpToItsSizeThenMovesToTheHeap) {
  SmallVector<std::string, 3> words;
  // The address of the inline room, taken while the vector is empty; later comparisons tell inline
  // from heap storage.
  const void *inlineData = words.data();
  appendWords(words, 3);
  EXPECT_EQ(words.data(), inlineData);
  EXPECT_EQ(words.capacity(), 3u);
  appendWords(words, 5);
  EXPECT_NE(words.data(), inlineData);
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[0], "word number 0 long enough to live on the heap");
  // The second call numbers its words from 0 again, so the eighth element is number 4.
  EXPECT_EQ(words.back(), "word number 4 long enough to live on the heap");
}

TEST(SmallVectorTest, GrowsWithMoveOnlyElements) {
  // unique_ptr cannot be copied, so this compiles and passes only if growth moves the elements.
  SmallVector<std::unique_ptr<int>, 1> values;
  for (int i = 0; i < 20; ++i)
    values.push_back(std::make_unique<int>(i));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(*values[i], i);
  values.pop_back();
  EXPECT_EQ(values.size(), 19u);
}

TEST(SmallVectorTest, PushingAnOwnElementWhileGrowingCopiesIt) {
  SmallVector<std::string, 2> words{"first element, not a short string",
                                    "second"};
  // The vector is full, so this push grows it while its argument refers to an element in the old
  // storage. The new element must be made before that storage is given up.
  words.push_back(words[0]);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2], words[0]);
}

TEST(SmallVectorTest, CopyMoveAndResize) {
  SmallVector<std::string, 2> heap;
  appendWords(heap, 4);
  const std::string *heapData = heap.data();
  // Four elements exceed the inline room of 2, so there is a heap block to hand over.
  SmallVector<std::string, 2> stolen(std::move(heap));
  EXPECT_EQ(stolen.data(), heapData); // heap storage is taken, not copied
  EXPECT_TRUE(heap.empty());

  SmallVector<std::string, 2> small{"a"};
  // Inline elements live inside the source object, so there is no block to take and the element
  // itself has to move.
  SmallVector<std::string, 2> moved(std::move(small));
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], "a");

  SmallVector<std::string, 2> copy(stolen);
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[3], stolen[3]);
  // Assigning one element over four must also drop the three left over.
  copy = moved;
  EXPECT_EQ(copy.size(), 1u);

  SmallVector<int, 4> numbers;
  // Elements added by resize are value-initialised, so an int reads as 0, also when the resize
  // outgrows the inline room.
  numbers.resize(6);
  EXPECT_EQ(numbers[5], 0);
  numbers.resize(1);
  EXPECT_EQ(numbers.size(), 1u);
  numbers.clear();
  EXPECT_TRUE(numbers.empty());
}

// Each row starts from {1, 2, 3} in a vector with inline room for 4 and
// checks the elements and the capacity after one operation; the storage
// must move exactly when the capacity changes. Growth gives at least twice
// the capacity plus one, whichever operation asks for it.
TEST(SmallVectorTest, GrowsOneWayFromEveryOperation) {
  using Vector = SmallVectorImpl<int>;
  struct Row {
    const char *operation;
    std::function<void(Vector &)> apply;
    std::vector<int> elements;
    std::size_t capacity;
  };
  // Outgrowing capacity 4 gives 2 * 4 + 1 = 9 even when only 5 or 6 elements are needed;
  // reserve(100) asks for more than 9 and gets exactly 100. Rows that append the vector's own
  // range while growing need the source to stay readable until it has been copied.
  const Row rows[] = {
      {"reserve(capacity())", [](Vector &v) { v.reserve(v.capacity()); },
       {1, 2, 3}, 4},
      {"reserve(capacity() + 1)",
       [](Vector &v) { v.reserve(v.capacity() + 1); }, {1, 2, 3}, 9},
      {"resize(capacity())", [](Vector &v) { v.resize(v.capacity()); },
       {1, 2, 3, 0}, 4},
      {"resize(capacity() + 1)",
       [](Vector &v) { v.resize(v.capacity() + 1); }, {1, 2, 3, 0, 0}, 9},
      {"resize(size())", [](Vector &v) { v.resize(v.size()); }, {1, 2, 3}, 4},
      {"resize(1)", [](Vector &v) { v.resize(1); }, {1}, 4},
      {"append of its own range, growing",
       [](Vector &v) { v.append(v.begin(), v.end()); }, {1, 2, 3, 1, 2, 3}, 9},
      {"append of part of its own range, growing",
       [](Vector &v) { v.append(v.begin() + 1, v.end()); }, {1, 2, 3, 2, 3},
       9},
      {"append of its own range, fitting",
       [](Vector &v) { v.append(v.begin() + 2, v.end()); }, {1, 2, 3, 3}, 4},
      {"append up to capacity()", [](Vector &v) { v.append({7}); },
       {1, 2, 3, 7}, 4},
      {"append past capacity()", [](Vector &v) { v.append({7, 8}); },
       {1, 2, 3, 7, 8}, 9},
      {"push_back of its own elements past capacity()",
       [](Vector &v) {
         // The first push fills the fourth slot; the second grows while its argument refers to the
         // old storage.
         v.push_back(v[0]);
         v.push_back(v[1]);
       },
       {1, 2, 3, 1, 2}, 9},
      {"assign past capacity()",
       [](Vector &v) {
         const int five[] = {5, 6, 7, 8, 9};
         v.assign(std::begin(five), std::end(five));
       },
       {5, 6, 7, 8, 9}, 9},
      {"a large reserve", [](Vector &v) { v.reserve(100); }, {1, 2, 3}, 100},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.operation);
    SmallVector<int, 4> vector{1, 2, 3};
    const int *before = vector.data();
    row.apply(vector);
    EXPECT_EQ(std::vector<int>(vector.begin(), vector.end()), row.elements);
    EXPECT_EQ(vector.capacity(), row.capacity);
    // A capacity still at 4 means the inline room is in use, so the address must be the same; any
    // other capacity means a new block.
    EXPECT_EQ(vector.data() == before, row.capacity == 4);
  }
}

// 100 000 elements added one at a time by each operation move the storage
// 15 times: the capacity goes 4, 9, 19, ..., 163 839.
TEST(SmallVectorTest, ARunOfSingleElementGrowthIsAmortisedConstant) {
  using Vector = SmallVectorImpl<int>;
  struct Row {
    const char *operation;
    std::function<void(Vector &)> addOne;
  };
  // The reserve row matters because a reserve that gave exactly size() + 1 would move the storage
  // for nearly every element.
  const Row rows[] = {
      {"push_back", [](Vector &v) { v.push_back(1); }},
      {"append of one", [](Vector &v) { v.append({1}); }},
      {"resize(size() + 1)", [](Vector &v) { v.resize(v.size() + 1); }},
      {"reserve(size() + 1), push_back",
       [](Vector &v) {
         v.reserve(v.size() + 1);
         v.push_back(1);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.operation);
    SmallVector<int, 4> vector;
    std::size_t moves = 0;
    for (int i = 0; i < 100000; ++i) {
      const std::size_t capacity = vector.capacity();
      row.addOne(vector);
      // The comparison adds 1 when this step changed the capacity and 0 otherwise.
      moves += vector.capacity() != capacity;
    }
    EXPECT_EQ(vector.size(), 100000u);
    EXPECT_EQ(moves, 15u);
    // After k moves the capacity is 5 * 2^k - 1. Fourteen moves give 81 919, too few for 100 000
    // elements, and the fifteenth gives 163 839.
    EXPECT_EQ(vector.capacity(), 163839u);
  }
}

// A count whose byte size cannot exist is refused before anything is
// computed from it, and the vector stays as it was.
TEST(SmallVectorTest, ACountThatCannotBeAllocatedThrowsBadAllocAndChangesNothing) {
  using Vector = SmallVectorImpl<std::uint64_t>;
  struct Row {
    const char *operation;
    std::function<void(Vector &)> apply;
  };
  // SIZE_MAX / 8 + 3 elements of 8 bytes would wrap round to a size of just 16 bytes, so a check
  // made after the multiplication would let it pass.
  const Row rows[] = {
      {"reserve(SIZE_MAX / 8 + 3)",
       [](Vector &v) { v.reserve(SIZE_MAX / 8 + 3); }},
      {"reserve(max_size() + 1)",
       [](Vector &v) { v.reserve(v.max_size() + 1); }},
      {"reserve(SIZE_MAX)", [](Vector &v) { v.reserve(SIZE_MAX); }},
      {"resize(SIZE_MAX)", [](Vector &v) { v.resize(SIZE_MAX); }},
      {"resize(max_size() + 1)",
       [](Vector &v) { v.resize(v.max_size() + 1); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.operation);
    // Three elements in a vector with inline room for 2, so a failed request must leave a heap
    // block untouched.
    SmallVector<std::uint64_t, 2> vector{7, 8, 9};
    const std::uint64_t *before = vector.data();
    const std::size_t capacity = vector.capacity();
    EXPECT_THROW(row.apply(vector), std::bad_alloc);
    EXPECT_EQ(vector.data(), before);
    EXPECT_EQ(vector.capacity(), capacity);
    EXPECT_EQ(std::vector<std::uint64_t>(vector.begin(), vector.end()),
              (std::vector<std::uint64_t>{7, 8, 9}));
    // The vector must still be usable after the exception, not merely look unchanged.
    vector.push_back(10);
    EXPECT_EQ(vector.back(), 10u);
  }
}

// An element whose copy throws on the copy that `copiesLeft` counts down
// to; `live` counts the elements in existence.
struct Fragile {
  static inline int live = 0;
  // The number of copies that still succeed before one throws; -1 turns the countdown off. With 1,
  // the first copy works and the second throws.
  static inline int copiesLeft = -1;
  int value;
  explicit Fragile(int v) : value(v) { ++live; }
  Fragile(const Fragile &other) : value(other.value) {
    // The decrement also runs on the throwing copy and leaves -1, so later copies succeed again.
    if (copiesLeft >= 0 && copiesLeft-- == 0)
      throw std::runtime_error("copy");
    // Counted only after the possible throw: an object whose constructor throws never has its
    // destructor run, so counting it earlier would leave live one too high.
    ++live;
  }
  // Moves neither throw nor use up the countdown, so only a copy can trigger the failure.
  Fragile(Fragile &&other) noexcept : value(other.value) { ++live; }
  Fragile &operator=(const Fragile &) = default;
  ~Fragile() { --live; }
};

// The operations with the strong guarantee leave the vector as it was when
// an element's copy throws, growing or not, and nothing leaks (the leak
// checker of the asan preset sees a block that would).
TEST(SmallVectorTest, AThrowingCopyLeavesTheVectorAsItWas) {
  using Vector = SmallVectorImpl<Fragile>;
  struct Row {
    const char *operation;
    // With inline room for 4, a start of 3 leaves one slot free and a start of 4 forces the
    // operation to grow.
    int startSize;
    // With 1, one new element already exists when the next copy throws, so the operation must
    // destroy it again.
    int copiesBeforeTheThrow;
    std::function<void(Vector &)> apply;
  };
  // Made before the rows run and alive to the end of the test, so it is part of each live count
  // below.
  const Fragile outside(9);
  const Row rows[] = {
      {"push_back, fitting", 3, 0, [&](Vector &v) { v.push_back(outside); }},
      {"push_back, growing", 4, 0, [&](Vector &v) { v.push_back(outside); }},
      {"push_back of an own element, growing", 4, 0,
       [](Vector &v) { v.push_back(v[0]); }},
      {"append of its own range, growing", 4, 1,
       [](Vector &v) { v.append(v.begin(), v.end()); }},
      {"append of its own range, fitting", 3, 0,
       [](Vector &v) { v.append(v.begin() + 2, v.end()); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.operation);
    const int liveBefore = Fragile::live;
    {
      SmallVector<Fragile, 4> vector;
      // Elements are built in place from an int, so filling the vector makes no copies of Fragile.
      for (int i = 1; i <= row.startSize; ++i)
        vector.emplace_back(i);
      const Fragile *before = vector.data();
      // Armed only after the vector is filled, so that the countdown applies to the tested
      // operation alone.
      Fragile::copiesLeft = row.copiesBeforeTheThrow;
      EXPECT_THROW(row.apply(vector), std::runtime_error);
      // Turned off even if the expected throw did not come, so that one failing row cannot disturb
      // the next.
      Fragile::copiesLeft = -1;
      EXPECT_EQ(vector.data(), before);
      EXPECT_EQ(vector.capacity(), 4u);
      ASSERT_EQ(vector.size(), std::size_t(row.startSize));
      EXPECT_EQ(vector.back().value, row.startSize);
      EXPECT_EQ(Fragile::live, liveBefore + row.startSize);
    }
    // The vector's scope has ended, so a higher count means an element was not destroyed and a
    // lower one that some were destroyed twice.
    EXPECT_EQ(Fragile::live, liveBefore);
  }
  // A copy constructor that throws half way destroys what it made.
  SmallVector<Fragile, 1> source;
  for (int i = 1; i <= 3; ++i)
    source.emplace_back(i);
  // Two copies succeed and the third, the last of the source's three, throws.
  Fragile::copiesLeft = 2;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_THROW((SmallVector<Fragile, 1>(source)), std::runtime_error);
  Fragile::copiesLeft = -1;
  // The three elements of source and the one named outside remain; the two copies made before the
  // throw are gone.
  EXPECT_EQ(Fragile::live, 3 + 1);
}

// Between vectors of different inline sizes, moving inline elements into a
// vector that has less room grows it.
TEST(SmallVectorTest, MoveAssignmentThroughTheSizeErasedInterface) {
  SmallVector<std::string, 4> source{"a", "b", "c"};
  SmallVector<std::string, 1> target{"x"};
  // Assigning through the base reference selects the assignment that does not know either inline
  // size.
  SmallVectorImpl<std::string> &erased = target;
  erased = std::move(static_cast<SmallVectorImpl<std::string> &>(source));
  EXPECT_EQ(std::vector<std::string>(target.begin(), target.end()),
            (std::vector<std::string>{"a", "b", "c"}));
  // The three strings sit in the source's inline room and cannot be handed over as a block, so the
  // target grows from 1 to 2 * 1 + 1 = 3.
  EXPECT_EQ(target.capacity(), 3u);
  EXPECT_TRUE(source.empty());
}

TEST(ArrayRefTest, ViewsVectorsArraysAndSmallVectors) {
  std::vector<int> vec{1, 2, 3};
  SmallVector<int, 2> small{4, 5};
  int array[] = {6};
  // Filling the array this way needs implicit conversions from all three containers; an explicit
  // constructor would not compile here.
  ArrayRef<int> views[] = {vec, small, array};
  EXPECT_EQ(views[0].size(), 3u);
  EXPECT_EQ(views[0].back(), 3);
  EXPECT_EQ(views[1][1], 5);
  EXPECT_EQ(views[2].front(), 6);
  EXPECT_TRUE(ArrayRef<int>().empty());
}

} // namespace
} // namespace trelk
