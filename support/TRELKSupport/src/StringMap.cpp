#include "trelk/StringMap.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>
#include <unistd.h>

namespace trelk {
namespace {

__extension__ typedef unsigned __int128 uint128;

// The folded 64x64->128 multiply of the wyhash family: a few cycles, and
// every input bit reaches every output bit. It is not a bijection: a zero
// operand gives zero, which is why the state never goes through it.
inline std::uint64_t foldedMultiply(std::uint64_t a, std::uint64_t b) {
  uint128 product = static_cast<uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^
         static_cast<std::uint64_t>(product >> 64);
}

// splitmix64's output function, a bijection in which neighbouring values
// give unrelated words.
inline std::uint64_t spread(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Mixes one block, the words `a` and `b`, into the state. The old state
// goes through a bijection (an xor-shift and an odd multiplier), and the
// block only through the product of its words keyed by the seed, so that
// for every block the step is a bijection of the state: no input can
// erase what came before it.
inline std::uint64_t absorb(std::uint64_t state, std::uint64_t a,
                            std::uint64_t b, HashSeed seed) {
  state = (state ^ (state >> 31)) * 0xd6e8feb86659fd93ull;
  return state ^ foldedMultiply(a ^ seed.first(), b ^ seed.second());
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

bool keyEquals(const StringMapEntryBase *entry, std::size_t entrySize,
               StringRef key) noexcept {
  return entry->keyLength() == key.size() &&
         (key.empty() ||
          std::memcmp(reinterpret_cast<const char *>(entry) + entrySize,
                      key.data(), key.size()) == 0);
}

constexpr std::size_t kInitialBuckets = 16;
constexpr std::uint32_t kUsedSlotBit = 0x80000000u;

} // namespace

HashSeed HashSeed::fixed(std::uint64_t value) noexcept {
  return HashSeed(spread(value), spread(value ^ 0x243f6a8885a308d3ull));
}

HashSeed HashSeed::forProcess() noexcept {
  static const HashSeed seed = [] {
    std::uint64_t words[2];
    if (::getrandom(words, sizeof words, GRND_NONBLOCK) ==
        static_cast<ssize_t>(sizeof words))
      return HashSeed(words[0], words[1]);
    // Only before the system's random source is ready, early at boot: the
    // clock, the process id and where the address space was laid out.
    const auto ticks = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const auto place = reinterpret_cast<std::uintptr_t>(&words);
    return HashSeed(spread(ticks ^ static_cast<std::uint64_t>(::getpid())),
                    spread(ticks + place));
  }();
  return seed;
}

std::uint64_t StringMapImpl::hash(StringRef key, HashSeed seed) noexcept {
  const char *p = key.data();
  std::size_t n = key.size();
  std::uint64_t state = seed.second() ^ n;
  for (; n > 16; p += 16, n -= 16)
    state = absorb(state, load64(p), load64(p + 8), seed);
  // The last 1 to 16 bytes, read as two possibly overlapping words, which
  // with the length determine every byte.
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
  return spread(absorb(state, a, b, seed));
}

StringMapImpl::StringMapImpl(StringMapImpl &&other) noexcept
    : buckets_(other.buckets_), hashes_(other.hashes_),
      numBuckets_(other.numBuckets_), numItems_(other.numItems_),
      seed_(other.seed_), entrySize_(other.entrySize_) {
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
  // The entries were placed by the other map's hash.
  seed_ = other.seed_;
  entrySize_ = other.entrySize_;
  other.buckets_ = nullptr;
  other.hashes_ = nullptr;
  other.numBuckets_ = 0;
  other.numItems_ = 0;
  return *this;
}

// The hashes share the bucket array's allocation, so one free releases both.
StringMapImpl::~StringMapImpl() { std::free(buckets_); }

std::size_t StringMapImpl::findKey(StringRef key) const noexcept {
  std::uint32_t keyHash;
  bool found;
  const std::size_t bucket = lookupBucketFor(key, &keyHash, &found);
  return found ? bucket : kNotFound;
}

std::size_t StringMapImpl::lookupBucketFor(StringRef key,
                                           std::uint32_t *hashOut,
                                           bool *found) const noexcept {
  // The top bit marks a used slot; below 2^31 buckets it does not take
  // part in the bucket index.
  const auto keyHash =
      static_cast<std::uint32_t>(hash(key)) | kUsedSlotBit;
  *hashOut = keyHash;
  *found = false;
  if (numBuckets_ == 0)
    return 0;
  const std::size_t mask = numBuckets_ - 1;
  // The table is never full, so every probe ends at an empty bucket.
  for (std::size_t bucket = keyHash & mask;; bucket = (bucket + 1) & mask) {
    const std::uint32_t stored = hashes_[bucket];
    if (stored == 0)
      return bucket;
    if (stored == keyHash && keyEquals(buckets_[bucket], entrySize_, key)) {
      *found = true;
      return bucket;
    }
  }
}

std::size_t StringMapImpl::insertIntoBucket(std::size_t bucket,
                                            std::uint32_t keyHash,
                                            StringMapEntryBase *entry) {
  // At most three quarters full, so that probes stay short. The key is
  // known to be absent, so after a growth its place is the first empty
  // bucket of its probe.
  if ((numItems_ + 1) * 4 > numBuckets_ * 3) {
    grow();
    const std::size_t mask = numBuckets_ - 1;
    for (bucket = keyHash & mask; hashes_[bucket] != 0;
         bucket = (bucket + 1) & mask) {
    }
  }
  buckets_[bucket] = entry;
  hashes_[bucket] = keyHash;
  ++numItems_;
  return bucket;
}

void StringMapImpl::grow() {
  // Doubling cannot wrap: calloc would have refused the current array
  // long before.
  const std::size_t newCount =
      numBuckets_ == 0 ? kInitialBuckets : numBuckets_ * 2;
  // One allocation: the entry pointers, then the 32-bit hashes. calloc
  // refuses a count whose byte size would wrap.
  void *memory = std::calloc(
      newCount, sizeof(StringMapEntryBase *) + sizeof(std::uint32_t));
  if (memory == nullptr)
    throw std::bad_alloc();
  auto *newBuckets = static_cast<StringMapEntryBase **>(memory);
  auto *newHashes = reinterpret_cast<std::uint32_t *>(newBuckets + newCount);
  const std::size_t mask = newCount - 1;
  for (std::size_t i = 0; i < numBuckets_; ++i) {
    if (hashes_[i] == 0)
      continue;
    std::size_t bucket = hashes_[i] & mask;
    while (newHashes[bucket] != 0)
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
