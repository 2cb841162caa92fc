// trelk::StringMap: a hash map from byte strings to values that owns its keys.
//
// How it differs from std::unordered_map<std::string, V>:
//  - Lookups take a StringRef: a lookup hashes the key once, compares stored
//    hashes before bytes, and never allocates.
//  - Each entry (its value and a copy of its key, side by side) keeps its
//    address for the map's lifetime. Growing the map moves only the bucket
//    array, so references to values, views of keys and views of any
//    strings a value holds stay valid while further keys are inserted.
//  - Entries are packed one after another into blocks that the map owns
//    and frees with it, rather than allocated one by one: a map of many
//    small entries costs no allocation per entry and keeps its entries
//    close together in memory.
//  - Entries are only ever added; the map has no erase. Iterators are
//    invalidated by an insertion (the bucket array may move); a try_emplace
//    that finds its key inserts nothing and invalidates nothing; references
//    to entries are never invalidated.
//  - Iteration order is unspecified, and differs between maps and between
//    processes: each map's hash is keyed by a seed (see HashSeed).
// Concurrent const operations are safe; any insertion needs exclusive access.
//
// Sizes that cannot be allocated: as for SmallVector, a failed allocation
// throws std::bad_alloc (of a block for the entry, or of a bucket array too
// large to allocate), and leaves the map as it was. A value constructor
// that throws also leaves the map as it was. Nothing else throws.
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

// One key and its value. The key's bytes follow the entry, ended by a NUL
// byte that is not part of the key.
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

  // A key with the hash this map gives it, made by hashed(), so that a
  // caller can hash a batch of keys and prefetch their buckets before it
  // inserts any of them. It holds a view of the key, which must stay valid
  // while the HashedKey is used, and serves only the map that made it (or
  // another with the same seed).
  class HashedKey {
  public:
    StringRef key() const noexcept { return key_; }

  private:
    friend class StringMapImpl;
    HashedKey(StringRef key, std::uint32_t storedHash) noexcept
        : key_(key), storedHash_(storedHash) {}
    StringRef key_;
    std::uint32_t storedHash_;
  };
  HashedKey hashed(StringRef key) const noexcept {
    // The top bit marks a used slot; below 2^31 buckets it does not take
    // part in the bucket index.
    return HashedKey(key, static_cast<std::uint32_t>(hash(key)) | kUsedSlotBit);
  }

  // Asks the processor to fetch the bucket where a probe for `key` starts
  // (its stored hash and its entry pointer) into the caches, for an
  // insertion or lookup soon after; a hint only, which changes nothing and
  // costs no more than a load when the map has grown since.
  void prefetch(const HashedKey &key) const noexcept {
    if (numBuckets_ == 0)
      return;
    const std::size_t bucket = key.storedHash_ & (numBuckets_ - 1);
    prefetchLine(hashes_ + bucket);
    prefetchLine(buckets_ + bucket);
  }

  // Once prefetch(key) has had time to bring the bucket in: asks the
  // processor to fetch the first entry of the key's probe whose stored
  // hash is the key's (its length and its key's bytes), for a lookup that
  // is likely to find it. Reads the stored hashes of the probe, which
  // changes nothing; a hint only, like prefetch().
  void prefetchEntry(const HashedKey &key) const noexcept {
    if (numBuckets_ == 0)
      return;
    const std::size_t mask = numBuckets_ - 1;
    // A bounded walk: the probe's first few buckets hold nearly every key.
    std::size_t bucket = key.storedHash_ & mask;
    for (int step = 0; step < 4 && hashes_[bucket] != 0;
         ++step, bucket = (bucket + 1) & mask) {
      if (hashes_[bucket] == key.storedHash_) {
        // Where the key's NUL byte is if the entry is the key's: an
        // address computed, not a pointer formed, since an entry of a
        // shorter key ends before it.
        const auto entry = reinterpret_cast<std::uintptr_t>(buckets_[bucket]);
        prefetchLine(reinterpret_cast<const void *>(entry));
        prefetchLine(reinterpret_cast<const void *>(entry + entrySize_ +
                                                    key.key_.size()));
        return;
      }
    }
  }

  // Makes room for `count` keys in all, so that inserting up to that many
  // moves no bucket array. Throws std::bad_alloc, changing nothing, when
  // the array cannot be allocated; a count the map holds room for already
  // does nothing.
  TRELK_SUPPORT_EXPORT void reserve(std::size_t count);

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
  // it belongs (`*found` false). Changes nothing.
  TRELK_SUPPORT_EXPORT std::size_t
  lookupBucketFor(const HashedKey &key, bool *found) const noexcept;
  // Stores `entry`, whose key lookupBucketFor did not find, with its
  // stored hash. `bucket` is the empty bucket lookupBucketFor gave, unless
  // the table had to grow first, in which case the entry goes where it
  // belongs in the new one. Throws std::bad_alloc, changing nothing, when
  // the larger bucket array cannot be allocated.
  TRELK_SUPPORT_EXPORT std::size_t insertIntoBucket(std::size_t bucket,
                                                    const HashedKey &key,
                                                    StringMapEntryBase *entry);

  // Memory for an entry of `bytes` bytes, aligned for any scalar type,
  // from the map's blocks; it stays the map's until the map is destroyed
  // or assigned to. Throws std::bad_alloc, changing nothing, when no block
  // can be allocated.
  TRELK_SUPPORT_EXPORT void *allocateEntry(std::size_t bytes);
  // Takes back `memory`, the last allocateEntry gave for `bytes`, for an
  // entry that was not inserted after all.
  TRELK_SUPPORT_EXPORT void releaseLastEntry(void *memory,
                                             std::size_t bytes) noexcept;

  // Asks the processor to fetch the cache line at `address`. Written so
  // that the optimiser keeps it: GCC deletes a loop whose only effect is
  // __builtin_prefetch, as a loop without side effects.
  // The instruction never faults, so any address will do.
  static void prefetchLine(const void *address) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
  }

  static constexpr std::size_t kNotFound = ~std::size_t(0);
  static constexpr std::uint32_t kUsedSlotBit = 0x80000000u;

  StringMapEntryBase **buckets_ = nullptr; // numBuckets_ slots, null = empty
  // Each slot's stored hash: the key's low 31 hash bits with the top bit
  // set, or 0 for an empty slot, so that a probe reads this dense array
  // alone until a stored hash matches.
  std::uint32_t *hashes_ = nullptr;
  std::size_t numBuckets_ = 0;
  std::size_t numItems_ = 0;

private:
  // Moves every entry to a new array of `newCount` buckets, a power of two
  // larger than the entries take.
  void rehash(std::size_t newCount);
  void freeBlocks() noexcept;

  HashSeed seed_;
  std::size_t entrySize_;
  // The blocks, each starting with a pointer to the one allocated before
  // it, and the free room of the newest.
  void *blocks_ = nullptr;
  char *blockFree_ = nullptr;
  char *blockEnd_ = nullptr;
  std::size_t nextBlockBytes_ = 0;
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
    return try_emplace(hashed(key), std::forward<Args>(args)...);
  }
  // The same for a key this map hashed already (see hashed()).
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const HashedKey &key, Args &&...args) {
    bool found;
    const std::size_t bucket = lookupBucketFor(key, &found);
    if (found)
      return {makeIterator(bucket), false};
    NewEntry entry(*this, key.key(), std::forward<Args>(args)...);
    const std::size_t stored = insertIntoBucket(bucket, key, entry.entry);
    entry.entry = nullptr;
    return {makeIterator(stored), true};
  }

private:
  static_assert(alignof(Entry) <= alignof(std::max_align_t),
                "entries are packed at the alignment of any scalar type");

  // An entry holding a copy of `key` and a value made from `args`, which
  // is taken back unless `entry` is cleared.
  struct NewEntry {
    template <typename... Args>
    NewEntry(StringMap &map, StringRef key, Args &&...args)
        : map(map), bytes(sizeof(Entry) + key.size() + 1) {
      void *memory = map.allocateEntry(bytes);
      Construction construction{map, memory, bytes};
      entry = ::new (memory) Entry(key.size(), std::forward<Args>(args)...);
      construction.memory = nullptr;
      char *keyBytes = reinterpret_cast<char *>(entry) + sizeof(Entry);
      if (!key.empty())
        std::memcpy(keyBytes, key.data(), key.size());
      keyBytes[key.size()] = '\0';
    }
    ~NewEntry() {
      if (entry != nullptr) {
        entry->~Entry();
        map.releaseLastEntry(entry, bytes);
      }
    }
    NewEntry(const NewEntry &) = delete;
    NewEntry &operator=(const NewEntry &) = delete;

    // Takes the memory back should the value's constructor throw.
    struct Construction {
      StringMap &map;
      void *memory;
      std::size_t bytes;
      ~Construction() {
        if (memory != nullptr)
          map.releaseLastEntry(memory, bytes);
      }
    };

    StringMap &map;
    std::size_t bytes;
    Entry *entry = nullptr;
  };

  iterator makeIterator(std::size_t bucket) noexcept {
    return iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  const_iterator makeIterator(std::size_t bucket) const noexcept {
    return const_iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  // The blocks themselves are freed by StringMapImpl.
  void destroyEntries() noexcept {
    if (std::is_trivially_destructible_v<V>)
      return;
    for (std::size_t i = 0; i < numBuckets_; ++i)
      if (auto *entry = static_cast<Entry *>(buckets_[i]))
        entry->~Entry();
  }
};

} // namespace trelk

#endif // TRELK_STRINGMAP_H
