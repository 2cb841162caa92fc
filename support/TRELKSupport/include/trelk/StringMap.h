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
//    invalidated by an insertion (the bucket array may move); references to
//    entries never are.
//  - Iteration order is unspecified.
// Concurrent const operations are safe; any insertion needs exclusive access.
#ifndef TRELK_STRINGMAP_H
#define TRELK_STRINGMAP_H

#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The part of the map that does not depend on the value type: hashing,
// bucket lookup, rehashing after an insertion, and key search.
class TRELK_SUPPORT_EXPORT StringMapImpl {
public:
  // The hash of `key`'s bytes. Fast on short and long keys alike; not a
  // cryptographic hash.
  static std::uint64_t hash(StringRef key) noexcept;

  std::size_t size() const noexcept { return numItems_; }
  bool empty() const noexcept { return numItems_ == 0; }

protected:
  // `entrySize` is sizeof the typed entry: its key bytes start that far
  // past the entry's address.
  explicit StringMapImpl(std::size_t entrySize) noexcept
      : entrySize_(entrySize) {}
  StringMapImpl(StringMapImpl &&other) noexcept;
  StringMapImpl &operator=(StringMapImpl &&other) noexcept;
  ~StringMapImpl();

  // The bucket that holds `key`, or kNotFound.
  std::size_t findKey(StringRef key) const noexcept;
  // The bucket that holds `key`, or the empty bucket where it belongs
  // (`*found` tells which). Makes room for one more entry first.
  std::size_t lookupBucketFor(StringRef key, std::uint32_t *hashOut,
                              bool *found);
  // Stores `entry` in the empty bucket that lookupBucketFor just gave.
  void insertIntoBucket(std::size_t bucket, std::uint32_t keyHash,
                               StringMapEntryBase *entry);

  static constexpr std::size_t kNotFound = ~std::size_t(0);

  StringMapEntryBase **buckets_ = nullptr; // numBuckets_ slots, null = empty
  std::uint32_t *hashes_ = nullptr;        // the low hash bits of each slot
  std::size_t numBuckets_ = 0;
  std::size_t numItems_ = 0;

private:
  bool keyEquals(const StringMapEntryBase *entry, StringRef key) const noexcept;
  void grow();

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

  StringMap() noexcept : StringMapImpl(sizeof(Entry)) {}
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
  // an existing entry is left untouched and `args` are not used. Returns
  // the entry and whether it was inserted.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(StringRef key, Args &&...args) {
    std::uint32_t keyHash;
    bool found;
    std::size_t bucket = lookupBucketFor(key, &keyHash, &found);
    if (found)
      return {makeIterator(bucket), false};
    void *memory = ::operator new(sizeof(Entry) + key.size() + 1,
                                  std::align_val_t(alignof(Entry)));
    Entry *entry =
        ::new (memory) Entry(key.size(), std::forward<Args>(args)...);
    char *keyBytes = reinterpret_cast<char *>(entry) + sizeof(Entry);
    if (!key.empty())
      std::memcpy(keyBytes, key.data(), key.size());
    keyBytes[key.size()] = '\0';
    insertIntoBucket(bucket, keyHash, entry);
    return {makeIterator(bucket), true};
  }

private:
  iterator makeIterator(std::size_t bucket) noexcept {
    return iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  const_iterator makeIterator(std::size_t bucket) const noexcept {
    return const_iterator(buckets_ + bucket, buckets_ + numBuckets_);
  }
  void destroyEntries() noexcept {
    for (std::size_t i = 0; i < numBuckets_; ++i) {
      if (auto *entry = static_cast<Entry *>(buckets_[i])) {
        entry->~Entry();
        ::operator delete(entry, std::align_val_t(alignof(Entry)));
      }
    }
  }
};

} // namespace trelk

#endif // TRELK_STRINGMAP_H
