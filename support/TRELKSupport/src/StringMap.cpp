#include "trelk/StringMap.h"

#include <cstdlib>
#include <cstring>

namespace trelk {
namespace {

__extension__ typedef unsigned __int128 uint128;

// The folded 64x64->128 multiply of the wyhash family: a few cycles, and
// every input bit reaches every output bit.
inline std::uint64_t foldedMultiply(std::uint64_t a, std::uint64_t b) {
  uint128 product = static_cast<uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^
         static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load64(const char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t load32(const char *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kSeed1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kSeed2 = 0x8ebc6af09c88c6e3ull;

constexpr std::size_t kInitialBuckets = 16;

} // namespace

std::uint64_t StringMapImpl::hash(StringRef key) noexcept {
  const char *p = key.data();
  std::size_t n = key.size();
  std::uint64_t state = kSeed0 ^ foldedMultiply(n ^ kSeed1, kSeed2);
  for (; n > 16; p += 16, n -= 16)
    state = foldedMultiply(load64(p) ^ kSeed1, load64(p + 8) ^ state);
  // The last 1 to 16 bytes, read as two possibly overlapping words.
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
        (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) |
        std::uint64_t(static_cast<unsigned char>(p[n - 1]));
  }
  return foldedMultiply(a ^ kSeed1 ^ key.size(), b ^ state);
}

StringMapImpl::StringMapImpl(StringMapImpl &&other) noexcept
    : buckets_(other.buckets_), hashes_(other.hashes_),
      numBuckets_(other.numBuckets_), numItems_(other.numItems_),
      entrySize_(other.entrySize_) {
  other.buckets_ = nullptr;
  other.hashes_ = nullptr;
  other.numBuckets_ = 0;
  other.numItems_ = 0;
}

StringMapImpl &StringMapImpl::operator=(StringMapImpl &&other) noexcept {
  std::free(buckets_);
  buckets_ = other.buckets_;
  hashes_ = other.hashes_;
  numBuckets_ = other.numBuckets_;
  numItems_ = other.numItems_;
  entrySize_ = other.entrySize_;
  other.buckets_ = nullptr;
  other.hashes_ = nullptr;
  other.numBuckets_ = 0;
  other.numItems_ = 0;
  return *this;
}

// The hashes share the bucket array's allocation, so one free releases both.
StringMapImpl::~StringMapImpl() { std::free(buckets_); }

bool StringMapImpl::keyEquals(const StringMapEntryBase *entry,
                              StringRef key) const noexcept {
  return entry->keyLength() == key.size() &&
         (key.empty() ||
          std::memcmp(reinterpret_cast<const char *>(entry) + entrySize_,
                      key.data(), key.size()) == 0);
}

std::size_t StringMapImpl::findKey(StringRef key) const noexcept {
  if (numBuckets_ == 0)
    return kNotFound;
  const auto keyHash = static_cast<std::uint32_t>(hash(key));
  const std::size_t mask = numBuckets_ - 1;
  // The table is never full, so every probe ends at an empty bucket.
  for (std::size_t bucket = keyHash & mask;; bucket = (bucket + 1) & mask) {
    const StringMapEntryBase *entry = buckets_[bucket];
    if (entry == nullptr)
      return kNotFound;
    if (hashes_[bucket] == keyHash && keyEquals(entry, key))
      return bucket;
  }
}

std::size_t StringMapImpl::lookupBucketFor(StringRef key,
                                           std::uint32_t *hashOut,
                                           bool *found) {
  // Grow before probing, so the bucket returned stays valid for the insert.
  if ((numItems_ + 1) * 4 > numBuckets_ * 3)
    grow();
  const auto keyHash = static_cast<std::uint32_t>(hash(key));
  *hashOut = keyHash;
  const std::size_t mask = numBuckets_ - 1;
  for (std::size_t bucket = keyHash & mask;; bucket = (bucket + 1) & mask) {
    const StringMapEntryBase *entry = buckets_[bucket];
    if (entry == nullptr) {
      *found = false;
      return bucket;
    }
    if (hashes_[bucket] == keyHash && keyEquals(entry, key)) {
      *found = true;
      return bucket;
    }
  }
}

void StringMapImpl::insertIntoBucket(std::size_t bucket, std::uint32_t keyHash,
                                     StringMapEntryBase *entry) {
  buckets_[bucket] = entry;
  hashes_[bucket] = keyHash;
  ++numItems_;
}

void StringMapImpl::grow() {
  const std::size_t newCount =
      numBuckets_ == 0 ? kInitialBuckets : numBuckets_ * 2;
  // One allocation: the entry pointers, then the 32-bit hashes.
  void *memory = std::calloc(
      newCount, sizeof(StringMapEntryBase *) + sizeof(std::uint32_t));
  if (memory == nullptr)
    std::abort(); // Out of memory; the map cannot keep its promises.
  auto *newBuckets = static_cast<StringMapEntryBase **>(memory);
  auto *newHashes = reinterpret_cast<std::uint32_t *>(newBuckets + newCount);
  const std::size_t mask = newCount - 1;
  for (std::size_t i = 0; i < numBuckets_; ++i) {
    if (buckets_[i] == nullptr)
      continue;
    std::size_t bucket = hashes_[i] & mask;
    while (newBuckets[bucket] != nullptr)
      bucket = (bucket + 1) & mask;
    newBuckets[bucket] = buckets_[i];
    newHashes[bucket] = hashes_[i];
  }
  std::free(buckets_);
  buckets_ = newBuckets;
  hashes_ = newHashes;
  numBuckets_ = newCount;
}

} // namespace trelk
