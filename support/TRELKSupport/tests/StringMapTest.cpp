#include "trelk/StringMap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace trelk {
namespace {

TEST(StringMapTest, InsertsOnceAndFindsByExactBytes) {
  StringMap<int> map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find("a"), map.end());
  auto [first, inserted] = map.try_emplace("/a/b", 1);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(first->key(), "/a/b");
  auto [again, insertedAgain] = map.try_emplace("/a/b", 2);
  EXPECT_FALSE(insertedAgain);
  EXPECT_EQ(again->value(), 1); // the first value stays
  EXPECT_EQ(map.size(), 1u);

  for (StringRef other : {"/a/B", "/a/b/", "/a/./b", "/a"}) {
    SCOPED_TRACE(other.str());
    EXPECT_FALSE(map.contains(other));
  }
  const char withNul[] = {'/', 'a', '\0', 'b'};
  map.try_emplace(StringRef(withNul, 4), 3);
  EXPECT_EQ(map.find(StringRef(withNul, 4))->value(), 3);
  EXPECT_FALSE(map.contains("/a"));
  map.try_emplace("", 4);
  EXPECT_EQ(map.find("")->value(), 4);
}

TEST(StringMapTest, ValuesAndKeysKeepTheirAddressesWhileTheMapGrows) {
  StringMap<std::vector<std::string>> map;
  std::vector<const std::vector<std::string> *> values;
  std::vector<StringRef> keys;
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    std::string key = "/project/src/file" + std::to_string(i) + ".src";
    auto [it, inserted] = map.try_emplace(key, std::vector<std::string>{key});
    ASSERT_TRUE(inserted);
    values.push_back(&it->value());
    keys.push_back(it->key());
  }
  EXPECT_EQ(map.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) {
    std::string key = "/project/src/file" + std::to_string(i) + ".src";
    auto it = map.find(key);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(&it->value(), values[i]);
    EXPECT_EQ(keys[i], key);
    EXPECT_EQ(keys[i].data()[keys[i].size()], '\0');
  }
  std::set<std::string> seen;
  for (const auto &entry : map)
    seen.insert(entry.key().str());
  EXPECT_EQ(seen.size(), std::size_t(kCount));
}

TEST(StringMapTest, MovesAsAWhole) {
  StringMap<std::string> map;
  map.try_emplace("k", "v");
  const std::string *value = &map.find("k")->value();
  StringMap<std::string> moved(std::move(map));
  EXPECT_EQ(&moved.find("k")->value(), value);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains("k"));
  map = std::move(moved);
  EXPECT_EQ(map.find("k")->value(), "v");
}

TEST(StringMapTest, HashDependsOnEveryByteAndTheLength) {
  const std::string base(40, 'x');
  std::set<std::uint64_t> hashes{StringMapImpl::hash(base)};
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] = 'y';
    hashes.insert(StringMapImpl::hash(changed));
  }
  for (std::size_t length = 0; length < base.size(); ++length)
    hashes.insert(StringMapImpl::hash(StringRef(base).take_front(length)));
  EXPECT_EQ(hashes.size(), 2 * base.size() + 1);
}

} // namespace
} // namespace trelk
