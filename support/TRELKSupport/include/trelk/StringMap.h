// trelk::StringMap: a hash map from byte strings to values that owns its keys.
//
// How it differs from std::unordered_map<std::string, V>:
//  - Lookups take a StringRef: a lookup hashes the key once, compares stored
//    hashes before bytes, and never allocates.
//  - Each entry (its value and a copy of its key, in one allocation) keeps
//    its address for the map's lifetime. Growing the map moves only the
//    bucket array, so references to values, views of keys and views of any
//    strings a value holds stay valid while further keys are inserted.
//  - Entries are only ever added; the map has no erase. Iterators are
//    invalidated by an insertion (the bucket array may move); a try_emplace
//    that finds its key inserts nothing and invalidates nothing; references
//    to entries are never invalidated.
//  - Iteration order is unspecified, and differs between maps and between
//    processes: each map's hash is keyed by a seed (see HashSeed).
// Concurrent const operations are safe; any insertion needs exclusive access.
//
// Sizes that cannot be allocated: as for SmallVector, a failed allocation
// throws std::bad_alloc (of the entry, or of a bucket array too large to
// allocate), and leaves the map as it was. A value constructor that throws
// also leaves the map as it was. Nothing else throws.
#ifndef TRELK_STRINGMAP_H
#define TRELK_STRINGMAP_H

#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace trelk {

class StringMapEntryBase {
public:
  explicit StringMapEntryBase(std::size_t keyLength) noexcept
      : keyLength_(keyLength) {}
  std::size_t keyLength() const noexcept { return keyLength_; }

private:
  std::size_t keyLength_;
};

// One key and its value. The key's bytes follow the entry in the same
// allocation, ended by a NUL byte that is not part of the key.
template <typename V> class StringMapEntry : public StringMapEntryBase {
public:
  template <typename... Args>
  StringMapEntry(std::size_t keyLength, Args &&...args)
      : StringMapEntryBase(keyLength), value_(std::forward<Args>(args)...) {}

  // A view of the map's own copy of the key, valid as long as the map is.
  StringRef key() const noexcept {
    return StringRef(reinterpret_cast<const char *>(this) + sizeof(*this),
                     keyLength());
  }
  V &value() noexcept { return value_; }
  const V &value() const noexcept { return value_; }

private:
  V value_;
};

// The key of StringMap's hash: two secret 64-bit words.
//
// What the hash resists: keys chosen without knowledge of the seed, such as
// the paths of a database file crafted to slow a server down. Each 16-byte
// block of a key passes the state through a bijection before the block's
// keyed product is mixed in, so no input erases what came before it; two
// keys collide only by chance or if whoever chose them knows the seed.
// What it does not resist: anyone who knows the seed (a fixed seed is
// public) can compute colliding keys. It is not a cryptographic hash, and
// must not serve as a checksum or an authentication code.
class HashSeed {
public:
  // A seed that gives the same hashes in every process, for tests, fuzzing
  // and benchmarks that must repeat; never for keys that come from outside.
  TRELK_SUPPORT_EXPORT static HashSeed fixed(std::uint64_t value) noexcept;
  // This process's seed: drawn once from the system's random source on
  // first use, the same for every later call. Never throws; may be called
  // from several threads at once.
  TRELK_SUPPORT_EXPORT static HashSeed forProcess() noexcept;

  std::uint64_t first() const noexcept { return first_; }
  std::uint64_t second() const noexcept { return second_; }

private:
  HashSeed(std::uint64_t first, std::uint64_t second) noexcept
      : first_(first), second_(second) {}

  std::uint64_t first_;
  std::uint64_t second_;
};

// The part of the map that does not depend on the value type: hashing,
// bucket lookup, rehashing before an insertion, and key search.
class StringMapImpl {
public:
  // The hash of `key`'s bytes under `seed` (see HashSeed). Fast on short
  // and long keys alike.
  TRELK_SUPPORT_EXPORT static std::uint64_t hash(StringRef key,
                                                 HashSeed seed) noexcept;
  // The hash this map gives `key`: the one its lookups compute.
  std::uint64_t hash(StringRef key) const noexcept { return hash(key, seed_); }
  HashSeed seed() const noexcept { return seed_; }

  std::size_t size() const noexcept { return numItems_; }
  bool empty() const noexcept { return numItems_ == 0; }

protected:
  // `entrySize` is sizeof the typed entry: its key bytes start that far
  // past the entry's address.
  StringMapImpl(std::size_t entrySize, HashSeed seed) noexcept
      : seed_(seed), entrySize_(entrySize) {}
  TRELK_SUPPORT_EXPORT StringMapImpl(StringMapImpl &&other) noexcept;
  TRELK_SUPPORT_EXPORT StringMapImpl &
  operator=(StringMapImpl &&other) noexcept;
  TRELK_SUPPORT_EXPORT ~StringMapImpl();

  // The bucket that holds `key`, or kNotFound.
  TRELK_SUPPORT_EXPORT std::size_t findKey(StringRef key) const noexcept;
  // The bucket that holds `key` (`*found` true), or the empty bucket where
  // it belongs (`*found` false); `*hashOut` is the key's stored hash.
  // Changes nothing.
  TRELK_SUPPORT_EXPORT std::size_t
  lookupBucketFor(StringRef key, std::uint32_t *hashOut,
                  bool *found) const noexcept;
  // Stores `entry`, whose key lookupBucketFor did not find, with its
  // stored hash. `bucket` is the empty bucket lookupBucketFor gave, unless
  // the table had to grow first, in which case the entry goes where it
  // belongs in the new one. Throws std::bad_alloc, changing nothing, when
  // the larger bucket array cannot be allocated.
  TRELK_SUPPORT_EXPORT std::size_t insertIntoBucket(std::size_t bucket,
                                                    std::uint32_t keyHash,
                                                    StringMapEntryBase *entry);

  static constexpr std::size_t kNotFound = ~std::size_t(0);

  StringMapEntryBase **buckets_ = nullptr; // numBuckets_ slots, null = empty
  // Each slot's stored hash: the key's low 31 hash bits with the top bit
  // set, or 0 for an empty slot, so that a probe reads this dense array
  // alone until a stored hash matches.
  std::uint32_t *hashes_ = nullptr;
  std::size_t numBuckets_ = 0;
  std::size_t numItems_ = 0;

private:
  void grow();

  HashSeed seed_;
  std::size_t entrySize_;
};

template <typename V> class StringMap : public StringMapImpl {
public:
  using Entry = StringMapEntry<V>;

  template <bool Const> class Iterator {
    using EntryT = std::conditional_t<Const, const Entry, Entry>;
    using Slot = std::conditional_t<Const, StringMapEntryBase *const *,
                                    StringMapEntryBase **>;

  public:
    Iterator(Slot slot, Slot end) noexcept : slot_(slot), end_(end) {
      skipEmpty();
    }
    EntryT &operator*() const noexcept { return *static_cast<EntryT *>(*slot_); }
    EntryT *operator->() const noexcept { return static_cast<EntryT *>(*slot_); }
    Iterator &operator++() noexcept {
      ++slot_;
      skipEmpty();
      return *this;
    }
    bool operator==(const Iterator &other) const noexcept {
      return slot_ == other.slot_;
    }
    bool operator!=(const Iterator &other) const noexcept {
      return slot_ != other.slot_;
    }

  private:
    void skipEmpty() noexcept {
      while (slot_ != end_ && *slot_ == nullptr)
        ++slot_;
    }
    Slot slot_;
    Slot end_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  // A map keyed by the process's seed, HashSeed::forProcess().
  StringMap() noexcept : StringMap(HashSeed::forProcess()) {}
  // A map keyed by `seed`: HashSeed::fixed gives one whose iteration order
  // repeats from run to run.
  explicit StringMap(HashSeed seed) noexcept
      : StringMapImpl(sizeof(Entry), seed) {}
  StringMap(const StringMap &) = delete;
  StringMap &operator=(const StringMap &) = delete;
  StringMap(StringMap &&) noexcept = default;
  StringMap &operator=(StringMap &&other) noexcept {
    if (this != &other) {
      destroyEntries();
      StringMapImpl::operator=(std::move(other));
    }
    return *this;
  }
  ~StringMap() { destroyEntries(); }

  iterator begin() noexcept { return makeIterator(0); }
  iterator end() noexcept { return makeIterator(numBuckets_); }
  const_iterator begin() const noexcept { return makeIterator(0); }
  const_iterator end() const noexcept { return makeIterator(numBuckets_); }

  // The entry whose key has exactly `key`'s bytes, or end().
  iterator find(StringRef key) noexcept {
    std::size_t bucket = findKey(key);
    return bucket == kNotFound ? end() : makeIterator(bucket);
  }
  const_iterator find(StringRef key) const noexcept {
    std::size_t bucket = findKey(key);
    return bucket == kNotFound ? end() : makeIterator(bucket);
  }
  bool contains(StringRef key) const noexcept {
    return findKey(key) != kNotFound;
  }

  // Inserts `key` with a value made from `args` unless the key is present;
  // an existing entry is left untouched, `args` are not used and nothing
  // is invalidated. Returns the entry and whether it was inserted. `key`
  // may be a view of another entry's key. Strong guarantee: should the
  // value's constructor or an allocation throw, the map is as it was.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(StringRef key, Args &&...args) {
    std::uint32_t keyHash;
    bool found;
    const std::size_t bucket = lookupBucketFor(key, &keyHash, &found);
    if (found)
      return {makeIterator(bucket), false};
    std::unique_ptr<Entry, DestroyEntry> entry(
        makeEntry(key, std::forward<Args>(args)...));
    const std::size_t stored = insertIntoBucket(bucket, keyHash, entry.get());
    entry.release();
    return {makeIterator(stored), true};
  }

private:
  struct FreeMemory {
    void operator()(void *memory) const noexcept {
      ::operator delete(memory, std::align_val_t(alignof(Entry)));
    }
  };
  struct DestroyEntry {
    void operator()(Entry *entry) const noexcept {
      entry->~Entry();
      FreeMemory()(entry);
    }
  };

  // An entry holding a copy of `key` and a value made from `args`.
  template <typename... Args>
  static Entry *makeEntry(StringRef key, Args &&...args) {
    std::unique_ptr<void, FreeMemory> memory(::operator new(
        sizeof(Entry) + key.size() + 1, std::align_val_t(alignof(Entry))));
    Entry *entry =
        ::new (memory.get()) Entry(key.size(), std::forward<Args>(args)...);
    memory.release();
    char *keyBytes = reinterpret_cast<char *>(entry) + sizeof(Entry);
    if (!key.empty())
      std::memcpy(keyBytes, key.data(), key.size());
    keyBytes[key.size()] = '\0';
    return entry;
  }

  iterator makeIterator(std::size_t bucket) noexcept {
    return iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  const_iterator makeIterator(std::size_t bucket) const noexcept {
    return const_iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  void destroyEntries() noexcept {
    for (std::size_t i = 0; i < numBuckets_; ++i)
      if (auto *entry = static_cast<Entry *>(buckets_[i]))
        DestroyEntry()(entry);
  }
};

} // namespace trelk

#endif // TRELK_STRINGMAP_H
