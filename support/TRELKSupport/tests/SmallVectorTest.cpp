#include "trelk/ArrayRef.h"
#include "trelk/SmallVector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  const void *inlineData = words.data();
  appendWords(words, 3);
  EXPECT_EQ(words.data(), inlineData);
  EXPECT_EQ(words.capacity(), 3u);
  appendWords(words, 5);
  EXPECT_NE(words.data(), inlineData);
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[0], "word number 0 long enough to live on the heap");
  EXPECT_EQ(words.back(), "word number 4 long enough to live on the heap");
}

TEST(SmallVectorTest, GrowsWithMoveOnlyElements) {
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
  words.push_back(words[0]);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2], words[0]);
}

TEST(SmallVectorTest, CopyMoveAndResize) {
  SmallVector<std::string, 2> heap;
  appendWords(heap, 4);
  const std::string *heapData = heap.data();
  SmallVector<std::string, 2> stolen(std::move(heap));
  EXPECT_EQ(stolen.data(), heapData); // heap storage is taken, not copied
  EXPECT_TRUE(heap.empty());

  SmallVector<std::string, 2> small{"a"};
  SmallVector<std::string, 2> moved(std::move(small));
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], "a");

  SmallVector<std::string, 2> copy(stolen);
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[3], stolen[3]);
  copy = moved;
  EXPECT_EQ(copy.size(), 1u);

  SmallVector<int, 4> numbers;
  numbers.resize(6);
  EXPECT_EQ(numbers[5], 0);
  numbers.resize(1);
  EXPECT_EQ(numbers.size(), 1u);
  numbers.clear();
  EXPECT_TRUE(numbers.empty());
}

TEST(ArrayRefTest, ViewsVectorsArraysAndSmallVectors) {
  std::vector<int> vec{1, 2, 3};
  SmallVector<int, 2> small{4, 5};
  int array[] = {6};
  ArrayRef<int> views[] = {vec, small, array};
  EXPECT_EQ(views[0].size(), 3u);
  EXPECT_EQ(views[0].back(), 3);
  EXPECT_EQ(views[1][1], 5);
  EXPECT_EQ(views[2].front(), 6);
  EXPECT_TRUE(ArrayRef<int>().empty());
}

} // namespace
} // namespace trelk
