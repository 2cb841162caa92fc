#include "trelk/StringMap.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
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

// Whether `count` entries keep `buckets` at most three quarters full, so
// that probes stay short.
bool fits(std::size_t count, std::size_t buckets) noexcept {
  return count <= buckets / 4 * 3;
}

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
      seed_(other.seed_), entrySize_(other.entrySize_),
      blocks_(other.blocks_), blockFree_(other.blockFree_),
      blockEnd_(other.blockEnd_), nextBlockBytes_(other.nextBlockBytes_) {
  other.buckets_ = nullptr;
  other.hashes_ = nullptr;
  other.numBuckets_ = 0;
  other.numItems_ = 0;
  other.blocks_ = nullptr;
  other.blockFree_ = other.blockEnd_ = nullptr;
  other.nextBlockBytes_ = 0;
}

StringMapImpl &StringMapImpl::operator=(StringMapImpl &&other) noexcept {
  std::free(buckets_);
  freeBlocks();
  buckets_ = other.buckets_;
  hashes_ = other.hashes_;
  numBuckets_ = other.numBuckets_;
  numItems_ = other.numItems_;
  // The entries were placed by the other map's hash.
  seed_ = other.seed_;
  entrySize_ = other.entrySize_;
  blocks_ = other.blocks_;
  blockFree_ = other.blockFree_;
  blockEnd_ = other.blockEnd_;
  nextBlockBytes_ = other.nextBlockBytes_;
  other.buckets_ = nullptr;
  other.hashes_ = nullptr;
  other.numBuckets_ = 0;
  other.numItems_ = 0;
  other.blocks_ = nullptr;
  other.blockFree_ = other.blockEnd_ = nullptr;
  other.nextBlockBytes_ = 0;
  return *this;
}

// The hashes share the bucket array's allocation, so one free releases both.
StringMapImpl::~StringMapImpl() {
  std::free(buckets_);
  freeBlocks();
}

void StringMapImpl::freeBlocks() noexcept {
  while (blocks_ != nullptr) {
    void *previous;
    std::memcpy(&previous, blocks_, sizeof previous);
    std::free(blocks_);
    blocks_ = previous;
  }
}

void *StringMapImpl::allocateEntry(std::size_t bytes) {
  constexpr std::size_t kAlignment = alignof(std::max_align_t);
  // Room for the link to the previous block, kept at the alignment.
  constexpr std::size_t kHeader = kAlignment;
  bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  if (bytes == 0) // the rounding wrapped
    throw std::bad_alloc();
  if (static_cast<std::size_t>(blockEnd_ - blockFree_) >= bytes) {
    void *memory = blockFree_;
    blockFree_ += bytes;
    return memory;
  }
  // Blocks grow from 1 KiB to 16 KiB, so that a small map stays small, a
  // large one allocates once per hundred entries or so, and the free room
  // at the end of the newest block, all a map holds beyond its entries,
  // stays small; an entry larger than a quarter of the largest block gets
  // a block of its own, behind the newest, so that the newest keeps its
  // free room.
  constexpr std::size_t kFirstBlock = 1024;
  constexpr std::size_t kLargestBlock = 16 * 1024;
  const std::size_t needed = bytes + kHeader;
  if (needed < bytes) // the header wrapped
    throw std::bad_alloc();
  // A block holds its header and the entry at least, whatever its turn.
  const bool ownBlock = bytes > kLargestBlock / 4;
  const std::size_t blockBytes =
      ownBlock ? needed
               : std::max(needed,
                          nextBlockBytes_ == 0 ? kFirstBlock : nextBlockBytes_);
  char *block = static_cast<char *>(std::malloc(blockBytes));
  if (block == nullptr)
    throw std::bad_alloc();
  if (ownBlock && blocks_ != nullptr) {
    void *previous;
    std::memcpy(&previous, blocks_, sizeof previous);
    std::memcpy(block, &previous, sizeof previous);
    std::memcpy(blocks_, &block, sizeof block);
    return block + kHeader;
  }
  std::memcpy(block, &blocks_, sizeof blocks_);
  blocks_ = block;
  if (ownBlock) {
    blockFree_ = blockEnd_ = nullptr;
    return block + kHeader;
  }
  blockFree_ = block + kHeader + bytes;
  blockEnd_ = block + blockBytes;
  nextBlockBytes_ = std::min(blockBytes * 2, kLargestBlock);
  return block + kHeader;
}

void StringMapImpl::releaseLastEntry(void *memory, std::size_t bytes) noexcept {
  constexpr std::size_t kAlignment = alignof(std::max_align_t);
  bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  // An entry of a block of its own stays there until the map goes.
  if (static_cast<char *>(memory) + bytes == blockFree_)
    blockFree_ = static_cast<char *>(memory);
}

std::size_t StringMapImpl::findKey(StringRef key) const noexcept {
  bool found;
  const std::size_t bucket = lookupBucketFor(hashed(key), &found);
  return found ? bucket : kNotFound;
}

std::size_t StringMapImpl::lookupBucketFor(const HashedKey &key,
                                           bool *found) const noexcept {
  *found = false;
  if (numBuckets_ == 0)
    return 0;
  const std::uint32_t keyHash = key.storedHash_;
  const std::size_t mask = numBuckets_ - 1;
  // The table is never full, so every probe ends at an empty bucket.
  for (std::size_t bucket = keyHash & mask;; bucket = (bucket + 1) & mask) {
    const std::uint32_t stored = hashes_[bucket];
    if (stored == 0)
      return bucket;
    if (stored == keyHash && keyEquals(buckets_[bucket], entrySize_, key.key_)) {
      *found = true;
      return bucket;
    }
  }
}

std::size_t StringMapImpl::insertIntoBucket(std::size_t bucket,
                                            const HashedKey &key,
                                            StringMapEntryBase *entry) {
  const std::uint32_t keyHash = key.storedHash_;
  // The key is known to be absent, so after a growth its place is the
  // first empty bucket of its probe.
  if (!fits(numItems_ + 1, numBuckets_)) {
    rehash(numBuckets_ == 0 ? kInitialBuckets : numBuckets_ * 2);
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

void StringMapImpl::reserve(std::size_t count) {
  if (fits(count, numBuckets_))
    return;
  std::size_t newCount = numBuckets_ == 0 ? kInitialBuckets : numBuckets_ * 2;
  while (!fits(count, newCount)) {
    // A count this large has no array calloc could allocate.
    if (newCount > ~std::size_t(0) / 4)
      throw std::bad_alloc();
    newCount *= 2;
  }
  rehash(newCount);
}

void StringMapImpl::rehash(std::size_t newCount) {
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
