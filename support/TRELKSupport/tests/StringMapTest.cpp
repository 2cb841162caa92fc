#include "trelk/StringMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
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
  const HashSeed seed = HashSeed::fixed(1);
  const std::string base(40, 'x');
  std::set<std::uint64_t> hashes{StringMapImpl::hash(base, seed)};
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] = 'y';
    hashes.insert(StringMapImpl::hash(changed, seed));
  }
  for (std::size_t length = 0; length < base.size(); ++length)
    hashes.insert(StringMapImpl::hash(StringRef(base).take_front(length), seed));
  EXPECT_EQ(hashes.size(), 2 * base.size() + 1);
}

// A key of 9 to 16 bytes is read as two overlapping words; its bytes 8 to
// 15 lie in the second one only, and each must still change the hash.
TEST(StringMapTest, KeysOfNineToSixteenBytesHashApartByTheirLastBytes) {
  const HashSeed seed = HashSeed::fixed(5);
  std::set<std::uint64_t> hashes;
  std::size_t keys = 0;
  for (std::size_t length = 9; length <= 16; ++length) {
    const std::string base(length, 'k');
    hashes.insert(StringMapImpl::hash(base, seed));
    ++keys;
    for (std::size_t i = 8; i < length; ++i) {
      std::string changed = base;
      changed[i] = 'q';
      hashes.insert(StringMapImpl::hash(changed, seed));
      ++keys;
    }
  }
  EXPECT_EQ(hashes.size(), keys);
}

// Each process draws its own seed, so keys chosen against one run's seed
// do not collide in the next.
TEST(StringMapTest, TwoProcessesDrawDifferentSeeds) {
  auto seedOfAProcess = [] {
    std::string printed;
    if (FILE *child = ::popen(TRELK_PRINT_PROCESS_SEED, "r")) {
      char line[64];
      while (std::fgets(line, sizeof line, child))
        printed += line;
      EXPECT_EQ(::pclose(child), 0);
    }
    return printed;
  };
  const std::string first = seedOfAProcess();
  const std::string second = seedOfAProcess();
  EXPECT_EQ(first.size(), 33u);
  EXPECT_NE(first, second);
}

// The bytes of a 64-bit word as the hash loads them.
std::string wordBytes(std::uint64_t word) {
  std::string bytes(sizeof word, '\0');
  std::memcpy(bytes.data(), &word, sizeof word);
  return bytes;
}

// A block whose first word cancels the seed's makes the block's own product
// zero; the state from the bytes before it must survive. Each row puts such
// a block after 64 different first blocks: all 64 keys must hash apart.
// The first row is the word that erased the state of the unseeded hash
// this one replaced.
TEST(StringMapTest, NoBlockErasesTheBytesBeforeIt) {
  const HashSeed seed = HashSeed::fixed(7);
  struct Row {
    const char *word;
    std::uint64_t value;
  };
  const Row rows[] = {
      {"the old constant", 0xe7037ed1a0b428dbull},
      {"the seed's first word", seed.first()},
      {"zero", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.word);
    std::set<std::uint64_t> hashes;
    for (int i = 0; i < 64; ++i) {
      std::string key = "/crafted/" + std::string(1, char('A' + i));
      key.resize(16, '_');
      key += wordBytes(row.value) + "/suffix!" + "/tail.src";
      hashes.insert(StringMapImpl::hash(key, seed));
    }
    EXPECT_EQ(hashes.size(), 64u);
  }
}

// Maps are keyed by the process's seed unless given one; the seed changes
// the hash, and a map hashes as StringMapImpl::hash does with its seed.
TEST(StringMapTest, EachMapHashesWithItsSeed) {
  const StringMap<int> processSeeded;
  const StringMap<int> fixedSeeded(HashSeed::fixed(3));
  const HashSeed process = HashSeed::forProcess();
  EXPECT_EQ(processSeeded.seed().first(), process.first());
  EXPECT_EQ(processSeeded.seed().second(), process.second());
  EXPECT_EQ(HashSeed::forProcess().first(), process.first());
  EXPECT_EQ(fixedSeeded.hash("/a/b"),
            StringMapImpl::hash("/a/b", HashSeed::fixed(3)));
  EXPECT_EQ(fixedSeeded.hash("/a/b"), fixedSeeded.hash("/a/b"));
  EXPECT_NE(fixedSeeded.hash("/a/b"),
            StringMapImpl::hash("/a/b", HashSeed::fixed(4)));
  EXPECT_NE(HashSeed::fixed(3).first(), HashSeed::fixed(3).second());
}

// Each row fills a map to the size at which the next insertion grows it.
// A try_emplace of a key already there inserts nothing, so it must not
// grow the map either: an iterator taken before it still walks every
// entry, and the entry found is the one it points to.
TEST(StringMapTest, TryEmplaceOfAPresentKeyAtTheLoadLimitInvalidatesNothing) {
  for (const int loadLimit : {12, 24, 48, 96}) {
    SCOPED_TRACE(loadLimit);
    StringMap<int> map(HashSeed::fixed(5));
    for (int i = 0; i < loadLimit; ++i)
      map.try_emplace("/key/" + std::to_string(i), i);
    const auto before = map.find("/key/0");
    auto [again, inserted] = map.try_emplace("/key/0", -1);
    EXPECT_FALSE(inserted);
    ASSERT_EQ(again, before);
    EXPECT_EQ(again->value(), 0);
    std::set<std::string> walked;
    for (auto it = before; it != map.end(); ++it)
      walked.insert(it->key().str());
    for (auto it = map.begin(); it != before; ++it)
      walked.insert(it->key().str());
    EXPECT_EQ(walked.size(), std::size_t(loadLimit));
  }
}

// A value whose constructor throws.
struct Refusing {
  explicit Refusing(bool refuse) {
    if (refuse)
      throw std::runtime_error("refused");
  }
};

// At the load limit a value constructor that throws leaves the map as it
// was: not grown, so an iterator taken before stays valid.
TEST(StringMapTest, AThrowingValueConstructorLeavesTheMapAsItWas) {
  StringMap<Refusing> map(HashSeed::fixed(6));
  for (int i = 0; i < 12; ++i)
    map.try_emplace("/key/" + std::to_string(i), false);
  const auto before = map.find("/key/3");
  EXPECT_THROW(map.try_emplace("/key/new", true), std::runtime_error);
  EXPECT_EQ(map.size(), 12u);
  EXPECT_FALSE(map.contains("/key/new"));
  EXPECT_EQ(map.find("/key/3"), before);
  EXPECT_EQ(before->key(), "/key/3");
  EXPECT_TRUE(map.try_emplace("/key/new", false).second);
  EXPECT_EQ(map.size(), 13u);
}

// Entries are packed into blocks, and one too large to share a block gets
// a block of its own; short and long keys interleaved, with constructors
// that throw between them (whose memory is taken back), all keep their
// bytes, their values and their addresses.
TEST(StringMapTest, EntriesOfEverySizeKeepTheirPlace) {
  StringMap<std::string> map(HashSeed::fixed(8));
  std::vector<std::string> keys;
  std::vector<const std::string *> values;
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 100, 1000, 16 * 1024,
                                 70000, 3, 40000, 5};
  for (int round = 0; round < 40; ++round) {
    for (std::size_t length : lengths) {
      std::string key = std::to_string(round) + ":" + std::string(length, 'k');
      auto [it, inserted] = map.try_emplace(key, "value of " + key);
      ASSERT_TRUE(inserted);
      keys.push_back(key);
      values.push_back(&it->value());
    }
  }
  StringMap<Refusing> refusing(HashSeed::fixed(8));
  for (std::size_t length : lengths) {
    EXPECT_THROW(refusing.try_emplace(std::string(length + 1, 'r'), true),
                 std::runtime_error);
    EXPECT_TRUE(refusing.try_emplace(std::string(length, 'r'), false).second);
  }
  EXPECT_EQ(refusing.size(), std::size(lengths));
  ASSERT_EQ(map.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = map.find(keys[i]);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->key(), keys[i]);
    EXPECT_EQ(it->key().data()[keys[i].size()], '\0');
    EXPECT_EQ(&it->value(), values[i]);
    EXPECT_EQ(it->value(), "value of " + keys[i]);
  }
}

// An entry about as large as the block whose turn it is (the first of
// 1 KiB, the next of 2 KiB, up to a quarter of the largest) gets a block
// that holds it and the block's header: first in a map, or after entries
// that leave the newest block nearly full.
TEST(StringMapTest, AnEntryAsLargeAsItsBlockGetsRoomForItAll) {
  for (std::size_t before : {0, 1, 7}) {
    for (std::size_t length = 900; length <= 4200; length += 3) {
      SCOPED_TRACE(testing::Message() << before << " before, " << length);
      StringMap<std::string> map(HashSeed::fixed(3));
      for (std::size_t i = 0; i < before; ++i)
        ASSERT_TRUE(map.try_emplace(std::string(length / 2, 'a' + i), "b").second);
      const std::string key(length, 'k');
      ASSERT_TRUE(map.try_emplace(key, "value").second);
      ASSERT_TRUE(map.try_emplace(key + "2", "second").second);
      EXPECT_EQ(map.find(key)->value(), "value");
      EXPECT_EQ(map.find(key + "2")->value(), "second");
      EXPECT_EQ(map.size(), before + 2);
    }
  }
}

// Room made ahead: inserting up to the count reserved moves no bucket
// array, so an iterator taken first still finds its entry; a smaller count
// changes nothing. A key hashed ahead, with its bucket and entry
// prefetched, inserts and finds as the key itself does.
TEST(StringMapTest, ReservedRoomAndKeysHashedAhead) {
  for (const std::size_t count : {1, 12, 13, 1000}) {
    SCOPED_TRACE(count);
    StringMap<int> map(HashSeed::fixed(9));
    map.reserve(count);
    map.reserve(0);
    const auto first = map.try_emplace("/key/0", 0).first;
    for (std::size_t i = 1; i < count; ++i) {
      const std::string key = "/key/" + std::to_string(i);
      const auto hashed = map.hashed(key);
      EXPECT_EQ(hashed.key(), key);
      map.prefetch(hashed);
      map.prefetchEntry(hashed);
      EXPECT_TRUE(map.try_emplace(hashed, int(i)).second);
    }
    EXPECT_EQ(map.find("/key/0"), first);
    const auto again = map.hashed("/key/0");
    map.prefetch(again);
    map.prefetchEntry(again);
    auto [found, inserted] = map.try_emplace(again, -1);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(found, first);
    EXPECT_EQ(map.size(), count);
  }
  const StringMap<int> empty;
  empty.prefetch(empty.hashed("/a"));
  empty.prefetchEntry(empty.hashed("/a"));
  EXPECT_FALSE(empty.contains("/a"));
}

} // namespace
} // namespace trelk
