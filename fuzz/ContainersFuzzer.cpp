// The support containers against the standard ones: the input is a
// sequence of operations, each replayed on a trelk::SmallVector beside a
// std::vector and on a trelk::StringMap beside a std::unordered_map, and
// after every step the two of each pair must hold the same elements.
//
// The operations include the cases the containers promise to handle:
// arguments that are the vector's own elements or ranges, or the map's own
// keys; sizes and reserves at the capacity boundary (the growth rule, at
// least twice the capacity plus one, is checked exactly); copies and moves
// between vectors of different inline sizes; and a try_emplace of a key
// that is present, which must invalidate nothing. The map's entries must
// never move. Elements are strings long enough to live on the heap, so a
// use after free, a double destruction or a leak is an AddressSanitizer
// report.
#include "FuzzTarget.h"

#include "trelk/SmallVector.h"
#include "trelk/StringMap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ozmet::fuzz::FuzzInput;
using trelk::HashSeed;
using trelk::SmallVector;
using trelk::SmallVectorImpl;
using trelk::StringMap;
using trelk::StringMapImpl;
using trelk::StringRef;

// A string past the small-string buffer, ending in up to 15 input bytes.
std::string takeElement(FuzzInput &input) {
  const std::size_t length = input.takeByte() % 16;
  return "an element on the heap:" + input.takeBytes(length).str();
}

std::vector<std::string> takeElements(FuzzInput &input) {
  std::vector<std::string> elements(input.takeByte() % 8);
  for (std::string &element : elements)
    element = takeElement(input);
  return elements;
}

// A single-pass iterator over strings, for append's input-range path.
class SinglePass {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string *;
  using reference = const std::string &;

  explicit SinglePass(const std::string *at) : at_(at) {}
  reference operator*() const { return *at_; }
  SinglePass &operator++() {
    ++at_;
    return *this;
  }
  bool operator!=(const SinglePass &other) const { return at_ != other.at_; }
  bool operator==(const SinglePass &other) const { return at_ == other.at_; }

private:
  const std::string *at_;
};

class VectorPair {
public:
  void step(FuzzInput &input) {
    const std::size_t capacity = vector_.capacity();
    const std::string *data = vector_.data();
    const std::size_t size = vector_.size();
    // What the operation asks room for, when it adds elements or reserves.
    std::size_t wanted = 0;
    bool replaces = false; // whether the storage may change however it fits
    switch (input.takeByte() % 13) {
    case 0: {
      std::string element = takeElement(input);
      model_.push_back(element);
      vector_.push_back(element);
      wanted = size + 1;
      break;
    }
    case 1: // a copy of an own element
      if (size != 0) {
        const std::size_t at = input.takeByte() % size;
        model_.push_back(model_[at]);
        vector_.push_back(vector_[at]);
        wanted = size + 1;
      }
      break;
    case 2: // an own element moved to the end
      if (size != 0) {
        const std::size_t at = input.takeByte() % size;
        model_.emplace_back(std::move(model_[at]));
        vector_.emplace_back(std::move(vector_[at]));
        wanted = size + 1;
      }
      break;
    case 3:
      if (size != 0) {
        model_.pop_back();
        vector_.pop_back();
      }
      break;
    case 4: // an own range
      if (size != 0) {
        const std::size_t first = input.takeByte() % size;
        const std::size_t last = first + input.takeByte() % (size - first + 1);
        // std::vector::insert does not take its own range: a copy first.
        const std::vector<std::string> range(model_.begin() + first,
                                             model_.begin() + last);
        model_.insert(model_.end(), range.begin(), range.end());
        vector_.append(vector_.begin() + first, vector_.begin() + last);
        wanted = size + (last - first);
      }
      break;
    case 5: {
      const std::vector<std::string> elements = takeElements(input);
      model_.insert(model_.end(), elements.begin(), elements.end());
      vector_.append(elements.begin(), elements.end());
      wanted = size + elements.size();
      break;
    }
    case 6: {
      // One at a time: each growth follows the rule on its own, so only
      // the final size is checked.
      const std::vector<std::string> elements = takeElements(input);
      model_.insert(model_.end(), elements.begin(), elements.end());
      vector_.append(SinglePass(elements.data()),
                     SinglePass(elements.data() + elements.size()));
      replaces = true;
      break;
    }
    case 7: {
      const std::size_t newSize = sizeNear(input, capacity, size);
      model_.resize(newSize);
      vector_.resize(newSize);
      wanted = newSize;
      break;
    }
    case 8: {
      const std::size_t reserved = sizeNear(input, capacity, size);
      vector_.reserve(reserved);
      wanted = reserved;
      break;
    }
    case 9:
      model_.clear();
      vector_.clear();
      break;
    case 10: {
      const std::vector<std::string> elements = takeElements(input);
      model_.assign(elements.begin(), elements.end());
      vector_.assign(elements.begin(), elements.end());
      wanted = elements.size();
      break;
    }
    case 11: { // copies and moves within one inline size
      SmallVector<std::string, 4> copy(vector_);
      FUZZ_CHECK(std::equal(copy.begin(), copy.end(), model_.begin(),
                            model_.end()));
      vector_ = copy;
      SmallVector<std::string, 4> moved(std::move(copy));
      FUZZ_CHECK(copy.empty());
      vector_ = std::move(moved);
      FUZZ_CHECK(moved.empty());
      replaces = true;
      break;
    }
    case 12: { // copies and moves through the size-erased interface
      SmallVectorImpl<std::string> &spare = spare_;
      spare = vector_;
      FUZZ_CHECK(std::equal(spare_.begin(), spare_.end(), model_.begin(),
                            model_.end()));
      static_cast<SmallVectorImpl<std::string> &>(vector_) = std::move(spare);
      FUZZ_CHECK(spare_.empty());
      replaces = true;
      break;
    }
    }
    FUZZ_CHECK(std::equal(vector_.begin(), vector_.end(), model_.begin(),
                          model_.end()));
    FUZZ_CHECK(vector_.capacity() >= vector_.size());
    if (replaces)
      return;
    if (wanted <= capacity) {
      // Fitting: nothing moves.
      FUZZ_CHECK(vector_.capacity() == capacity);
      FUZZ_CHECK(vector_.data() == data);
    } else {
      FUZZ_CHECK(vector_.capacity() == std::max(wanted, 2 * capacity + 1));
    }
  }

private:
  // The most elements a resize or reserve asks for. Past the capacity, the
  // growth rule at least doubles it, so without a cap a few dozen bytes of
  // input that resize to the capacity plus one, again and again, would ask
  // for gigabytes.
  static constexpr std::size_t kMaxAskedSize = 4096;

  // A size at or around the capacity boundary, or a small one, at most
  // kMaxAskedSize.
  static std::size_t sizeNear(FuzzInput &input, std::size_t capacity,
                              std::size_t size) {
    return std::min(kMaxAskedSize, [&]() -> std::size_t {
      switch (input.takeByte() % 6) {
      case 0:
        return capacity;
      case 1:
        return capacity + 1;
      case 2:
        return capacity == 0 ? 0 : capacity - 1;
      case 3:
        return size + 1;
      case 4:
        return size == 0 ? 0 : size - 1;
      default:
        return input.takeByte() % 64;
      }
    }());
  }

  SmallVector<std::string, 4> vector_;
  SmallVector<std::string, 1> spare_;
  std::vector<std::string> model_;
};

class MapPair {
public:
  explicit MapPair(HashSeed seed) : seed_(seed), map_(seed) {}

  void step(FuzzInput &input) {
    switch (input.takeByte() % 7) {
    case 0: {
      const std::string key = takeKey(input);
      insert(key, takeElement(input));
      break;
    }
    case 1: // a view of an own key, which is present
      if (!keys_.empty()) {
        const std::string &key = keys_[input.takeByte() % keys_.size()];
        const StringRef ownKey = map_.find(key)->key();
        const auto held = map_.find(keys_.front());
        const auto [it, inserted] = map_.try_emplace(ownKey, "unused");
        FUZZ_CHECK(!inserted);
        FUZZ_CHECK(it->key().data() == ownKey.data());
        FUZZ_CHECK(map_.find(keys_.front()) == held);
        FUZZ_CHECK(held->key() == keys_.front());
      }
      break;
    case 2: { // a near miss of an own key: one byte changed or cut off
      if (keys_.empty())
        break;
      std::string key = keys_[input.takeByte() % keys_.size()];
      const unsigned char change = input.takeByte();
      if (key.empty() || change % 2 == 0)
        key.push_back(static_cast<char>(change));
      else if (change % 4 == 1)
        key.pop_back();
      else
        key[change % key.size()] ^= static_cast<char>(1 + change % 255);
      FUZZ_CHECK(map_.contains(key) == (model_.count(key) == 1));
      insert(key, takeElement(input));
      break;
    }
    case 3: { // enough new keys to cross a load limit
      const std::size_t count = input.takeByte() % 32;
      for (std::size_t i = 0; i < count && keys_.size() < kMaxKeys; ++i)
        insert("#" + std::to_string(keys_.size()), "bulk");
      break;
    }
    case 4: { // moved out and back as a whole
      StringMap<std::string> moved(std::move(map_));
      FUZZ_CHECK(map_.empty() && !map_.contains(""));
      map_ = std::move(moved);
      break;
    }
    case 5: {
      const std::string key = takeKey(input);
      const auto found = map_.find(key);
      const auto known = model_.find(key);
      FUZZ_CHECK((found == map_.end()) == (known == model_.end()));
      if (found != map_.end())
        FUZZ_CHECK(found->value() == known->second);
      FUZZ_CHECK(map_.hash(key) == StringMapImpl::hash(key, seed_));
      break;
    }
    case 6: { // room made ahead, then a key too long to share a block
      map_.reserve(map_.size() + input.takeByte());
      std::string key = takeKey(input);
      key.append(16 * 1024 + input.takeByte() * 64, 'L');
      const auto hashed = map_.hashed(key);
      map_.prefetch(hashed);
      map_.prefetchEntry(hashed);
      insert(key, takeElement(input));
      break;
    }
    }
    check();
  }

private:
  static constexpr std::size_t kMaxKeys = 1024;

  // Up to 40 bytes of any value, the empty key and NUL bytes included.
  static std::string takeKey(FuzzInput &input) {
    return input.takeBytes(input.takeByte() % 41).str();
  }

  void insert(const std::string &key, const std::string &value) {
    if (keys_.size() >= kMaxKeys && model_.count(key) == 0)
      return;
    const auto [known, modelInserted] = model_.try_emplace(key, value);
    const auto [it, inserted] = map_.try_emplace(key, value);
    FUZZ_CHECK(inserted == modelInserted);
    FUZZ_CHECK(it->key() == key);
    FUZZ_CHECK(it->value() == known->second);
    FUZZ_CHECK(it->key().data()[key.size()] == '\0');
    if (inserted) {
      keys_.push_back(key);
      addresses_.push_back(&it->value());
    }
  }

  // Same contents, and every entry where it was when it was inserted.
  void check() const {
    FUZZ_CHECK(map_.size() == model_.size());
    std::size_t walked = 0;
    for (const auto &entry : map_) {
      const auto known = model_.find(entry.key().str());
      FUZZ_CHECK(known != model_.end());
      FUZZ_CHECK(entry.value() == known->second);
      ++walked;
    }
    FUZZ_CHECK(walked == model_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const auto found = map_.find(keys_[i]);
      FUZZ_CHECK(found != map_.end());
      FUZZ_CHECK(&found->value() == addresses_[i]);
    }
  }

  HashSeed seed_;
  StringMap<std::string> map_;
  std::unordered_map<std::string, std::string> model_;
  std::vector<std::string> keys_;                   // in insertion order
  std::vector<const std::string *> addresses_;      // of their values
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  // The seed comes from the input, so that a report replays exactly.
  std::uint64_t seed = 0;
  for (int i = 0; i < 8; ++i)
    seed = seed << 8 | input.takeByte();
  VectorPair vectors;
  MapPair maps(HashSeed::fixed(seed));
  while (!input.rest().empty()) {
    if (input.takeByte() & 1)
      maps.step(input);
    else
      vectors.step(input);
  }
  return 0;
}
