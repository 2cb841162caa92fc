// trelk::SmallVector: a growable vector with room for N elements inside the
// object itself.
//
// Up to N elements live in the vector's own storage, so a short list costs
// no heap allocation; past that the elements move to the heap. How it
// differs from std::vector:
//  - Functions take SmallVectorImpl<T> &, which every SmallVector<T, N> is,
//    so the inline size N never appears in a signature.
//  - T's move constructor must not throw (checked when the vector first
//    grows): elements are moved, never copied, when the storage changes.
//  - Every operation that needs more room (emplace_back, push_back, append,
//    resize, reserve, assign, assignment) grows the same way: to at least
//    twice the capacity plus one, or to the size asked for when that is
//    more. A run of single-element appends or of resize(size() + 1) costs
//    amortised O(1) per element, and so does reserve(size() + 1).
//
// Invalidation: a change of storage (growth, reserve beyond capacity(),
// move assignment) invalidates every pointer, reference and iterator into
// the vector; an operation that fits in capacity() invalidates only those
// to the elements it removes or replaces (pop_back, clear, resize down,
// assign and copy assignment replace them all).
//
// Sizes that cannot be allocated. A request for more than max_size()
// elements is refused before any byte count is computed, and throws
// std::bad_alloc, exactly as a failed allocation (which operator new reports
// by throwing std::bad_alloc) does; in both cases the vector is left as it
// was. StringMap follows the same policy; std::vector differs only in
// throwing std::length_error past its max_size(). Code that must not throw
// catches std::bad_alloc where it builds these containers, as loadDatabase
// does, and turns it into a failure value.
//
// Exception guarantees, should T's constructor or the allocation throw:
//  - strong (the vector is unchanged and nothing leaks): emplace_back,
//    push_back, append of a forward range or an initializer list,
//    resize, reserve, and move assignment;
//  - basic (the vector is valid, nothing leaks): append of a single-pass
//    input range keeps the elements appended before the throw; assign and
//    copy assignment leave the vector empty;
//  - never throw: everything else (size, access, pop_back, clear, and the
//    move constructor and move assignment of SmallVector<T, N>).
#ifndef TRELK_SMALLVECTOR_H
#define TRELK_SMALLVECTOR_H

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace trelk {

template <typename T> class SmallVectorImpl {
public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = const T *;
  using size_type = std::size_t;

  SmallVectorImpl(const SmallVectorImpl &) = delete;

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // The most elements a vector of T can ever hold: asking for more throws
  // std::bad_alloc.
  static constexpr std::size_t max_size() noexcept {
    return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
           sizeof(T);
  }
  bool empty() const noexcept { return size_ == 0; }
  T *data() noexcept { return begin_; }
  const T *data() const noexcept { return begin_; }
  T *begin() noexcept { return begin_; }
  T *end() noexcept { return begin_ + size_; }
  const T *begin() const noexcept { return begin_; }
  const T *end() const noexcept { return begin_ + size_; }
  // Require index < size(), and !empty() for front() and back().
  T &operator[](std::size_t index) noexcept { return begin_[index]; }
  const T &operator[](std::size_t index) const noexcept {
    return begin_[index];
  }
  T &front() noexcept { return begin_[0]; }
  const T &front() const noexcept { return begin_[0]; }
  T &back() noexcept { return begin_[size_ - 1]; }
  const T &back() const noexcept { return begin_[size_ - 1]; }

  // Constructs the new element in place and returns it. `args` may refer
  // to an element of this vector, even when the vector has to grow.
  template <typename... Args> T &emplace_back(Args &&...args) {
    if (size_ < capacity_)
      ::new (static_cast<void *>(begin_ + size_)) T(std::forward<Args>(args)...);
    else
      appendWith(1, [&](T *slot) {
        ::new (static_cast<void *>(slot)) T(std::forward<Args>(args)...);
      });
    ++size_;
    return back();
  }
  void push_back(const T &value) { emplace_back(value); }
  void push_back(T &&value) { emplace_back(std::move(value)); }
  // Requires !empty().
  void pop_back() noexcept {
    --size_;
    std::destroy_at(begin_ + size_);
  }

  // Appends a copy of each element of [first, last), which may be a range
  // of this vector's own elements.
  template <typename InputIt> void append(InputIt first, InputIt last) {
    using Category = typename std::iterator_traits<InputIt>::iterator_category;
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, Category>) {
      const auto count = static_cast<std::size_t>(std::distance(first, last));
      appendWith(count, [&](T *slots) {
        std::uninitialized_copy(first, last, slots);
      });
      size_ += count;
    } else {
      // A single pass: the count is known only at the end.
      for (; first != last; ++first)
        emplace_back(*first);
    }
  }
  void append(std::initializer_list<T> list) {
    append(list.begin(), list.end());
  }
  // Replaces the elements by copies of [first, last), which must not be a
  // range of this vector.
  template <typename InputIt> void assign(InputIt first, InputIt last) {
    clear();
    append(first, last);
  }

  void clear() noexcept {
    std::destroy(begin_, begin_ + size_);
    size_ = 0;
  }
  // Shrinks by destroying the tail, or grows with value-initialised
  // elements.
  void resize(std::size_t newSize) {
    if (newSize <= size_) {
      std::destroy(begin_ + newSize, begin_ + size_);
      size_ = newSize;
      return;
    }
    const std::size_t count = newSize - size_;
    appendWith(count, [count](T *slots) {
      std::uninitialized_value_construct_n(slots, count);
    });
    size_ = newSize;
  }
  // Makes capacity() at least `minCapacity` (see the growth rule above).
  void reserve(std::size_t minCapacity) {
    if (minCapacity > capacity_)
      moveTo(allocate(grownCapacity(minCapacity)));
  }

  SmallVectorImpl &operator=(const SmallVectorImpl &other) {
    if (this != &other)
      assign(other.begin(), other.end());
    return *this;
  }
  // Takes over `other`'s heap storage when it has any; otherwise moves its
  // elements one by one, which allocates only when they do not fit in this
  // vector's capacity (never between two SmallVector<T, N> of the same N).
  // `other` is left empty.
  SmallVectorImpl &operator=(SmallVectorImpl &&other) {
    if (this == &other)
      return *this;
    if (!other.isInline()) {
      clear();
      release();
      begin_ = other.begin_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.resetToInline();
      return *this;
    }
    // Room first, so that a failed allocation leaves this vector as it was.
    reserve(other.size_);
    clear();
    std::uninitialized_move(other.begin_, other.begin_ + other.size_, begin_);
    size_ = other.size_;
    other.clear();
    return *this;
  }

protected:
  SmallVectorImpl(T *inlineStorage, std::size_t inlineCapacity) noexcept
      : begin_(inlineStorage), inline_(inlineStorage),
        capacity_(inlineCapacity), inlineCapacity_(inlineCapacity) {}
  ~SmallVectorImpl() {
    std::destroy(begin_, begin_ + size_);
    release();
  }

private:
  // Frees a block that allocate() gave, unless ownership was released.
  struct Deallocate {
    void operator()(T *storage) const noexcept {
      ::operator delete(storage, std::align_val_t(alignof(T)));
    }
  };
  using Block = std::unique_ptr<T, Deallocate>;
  struct Storage {
    Block block;
    std::size_t capacity;
  };

  bool isInline() const noexcept { return begin_ == inline_; }

  // The capacity to grow to when at least `minCapacity` elements are
  // needed. Throws std::bad_alloc when no vector of T can hold them.
  std::size_t grownCapacity(std::size_t minCapacity) const {
    if (minCapacity > max_size())
      throw std::bad_alloc();
    const std::size_t doubled =
        capacity_ >= max_size() / 2 ? max_size() : capacity_ * 2 + 1;
    return std::max(minCapacity, doubled);
  }
  // `capacity` must not exceed max_size(), so the byte count cannot wrap.
  static Storage allocate(std::size_t capacity) {
    void *memory =
        ::operator new(capacity * sizeof(T), std::align_val_t(alignof(T)));
    return {Block(static_cast<T *>(memory)), capacity};
  }
  void release() noexcept {
    if (!isInline())
      Deallocate()(begin_);
  }
  void resetToInline() noexcept {
    begin_ = inline_;
    size_ = 0;
    capacity_ = inlineCapacity_;
  }
  // Moves the elements into `storage` and takes it over.
  void moveTo(Storage storage) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>,
                  "SmallVector moves its elements when it grows, so T's "
                  "move constructor must be noexcept");
    T *target = storage.block.release();
    std::uninitialized_move(begin_, begin_ + size_, target);
    std::destroy(begin_, begin_ + size_);
    release();
    begin_ = target;
    capacity_ = storage.capacity;
  }
  // The one growth path: makes `count` more elements past the end with
  // `construct(slots)`, which must construct all of them or, when it
  // throws, none (as the uninitialised-memory algorithms do). On growth
  // they are made in the new storage while the old elements are still in
  // place, since they may be copies of them. Leaves size() to the caller.
  template <typename Construct>
  void appendWith(std::size_t count, Construct construct) {
    if (count <= capacity_ - size_) {
      construct(begin_ + size_);
      return;
    }
    if (count > max_size() - size_)
      throw std::bad_alloc();
    Storage storage = allocate(grownCapacity(size_ + count));
    construct(storage.block.get() + size_);
    moveTo(std::move(storage));
  }

  T *begin_;
  T *inline_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::size_t inlineCapacity_;
};

template <typename T, std::size_t N>
class SmallVector : public SmallVectorImpl<T> {
public:
  SmallVector() noexcept : SmallVectorImpl<T>(inlineStorage(), N) {}
  SmallVector(std::initializer_list<T> list) : SmallVector() {
    this->append(list);
  }
  template <typename InputIt>
  SmallVector(InputIt first, InputIt last) : SmallVector() {
    this->append(first, last);
  }
  SmallVector(const SmallVector &other) : SmallVector() {
    this->append(other.begin(), other.end());
  }
  // Never allocates: `other`'s elements fit in the same inline room.
  SmallVector(SmallVector &&other) noexcept : SmallVector() {
    SmallVectorImpl<T>::operator=(std::move(other));
  }
  SmallVector &operator=(const SmallVector &other) {
    SmallVectorImpl<T>::operator=(other);
    return *this;
  }
  SmallVector &operator=(SmallVector &&other) noexcept {
    SmallVectorImpl<T>::operator=(std::move(other));
    return *this;
  }
  ~SmallVector() = default;

private:
  T *inlineStorage() noexcept {
    return N == 0 ? nullptr : reinterpret_cast<T *>(storage_);
  }
  alignas(T) unsigned char storage_[N == 0 ? 1 : N * sizeof(T)];
};

} // namespace trelk

#endif // TRELK_SMALLVECTOR_H
