// trelk::SmallVector: a growable vector with room for N elements inside the
// object itself.
//
// Up to N elements live in the vector's own storage, so a short list costs
// no heap allocation; past that the elements move to the heap, and every
// further growth moves them again (they are moved, not copied, so T only
// needs to be movable). Growth, reserve() and assignment invalidate every
// pointer, reference and iterator into the vector; push_back and
// emplace_back invalidate nothing while size() < capacity().
//
// Functions take SmallVectorImpl<T> &, which every SmallVector<T, N> is, so
// the inline size N never appears in a signature.
#ifndef TRELK_SMALLVECTOR_H
#define TRELK_SMALLVECTOR_H

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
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

  // Constructs the new element in place. `args` may refer to an element of
  // this vector, even when the vector has to grow.
  template <typename... Args> T &emplace_back(Args &&...args) {
    if (size_ == capacity_)
      return growAndEmplaceBack(std::forward<Args>(args)...);
    T *slot = ::new (static_cast<void *>(begin_ + size_))
        T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T &value) { emplace_back(value); }
  void push_back(T &&value) { emplace_back(std::move(value)); }
  // Requires !empty().
  void pop_back() noexcept {
    --size_;
    std::destroy_at(begin_ + size_);
  }

  template <typename InputIt> void append(InputIt first, InputIt last) {
    using Category = typename std::iterator_traits<InputIt>::iterator_category;
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, Category>)
      reserve(size_ + static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first)
      emplace_back(*first);
  }
  void append(std::initializer_list<T> list) {
    append(list.begin(), list.end());
  }
  template <typename InputIt> void assign(InputIt first, InputIt last) {
    clear();
    append(first, last);
  }

  void clear() noexcept {
    std::destroy(begin_, begin_ + size_);
    size_ = 0;
  }
  // Shrinks by destroying the tail, or grows with value-initialised elements.
  void resize(std::size_t newSize) {
    if (newSize < size_) {
      std::destroy(begin_ + newSize, begin_ + size_);
      size_ = newSize;
      return;
    }
    reserve(newSize);
    std::uninitialized_value_construct(begin_ + size_, begin_ + newSize);
    size_ = newSize;
  }
  void reserve(std::size_t minCapacity) {
    if (minCapacity > capacity_)
      moveTo(allocate(minCapacity), minCapacity);
  }

  SmallVectorImpl &operator=(const SmallVectorImpl &other) {
    if (this != &other)
      assign(other.begin(), other.end());
    return *this;
  }
  // Takes over `other`'s heap storage when it has any; otherwise moves its
  // elements one by one. `other` is left empty.
  SmallVectorImpl &operator=(SmallVectorImpl &&other) noexcept {
    if (this == &other)
      return *this;
    clear();
    if (!other.isInline()) {
      release();
      begin_ = other.begin_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.resetToInline();
      return *this;
    }
    reserve(other.size_);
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
  bool isInline() const noexcept { return begin_ == inline_; }
  static T *allocate(std::size_t count) {
    return static_cast<T *>(::operator new(count * sizeof(T),
                                           std::align_val_t(alignof(T))));
  }
  void release() noexcept {
    if (!isInline())
      ::operator delete(begin_, std::align_val_t(alignof(T)));
  }
  void resetToInline() noexcept {
    begin_ = inline_;
    size_ = 0;
    capacity_ = inlineCapacity_;
  }
  // Moves the elements into `storage`, which has room for `capacity`.
  void moveTo(T *storage, std::size_t capacity) noexcept {
    std::uninitialized_move(begin_, begin_ + size_, storage);
    std::destroy(begin_, begin_ + size_);
    release();
    begin_ = storage;
    capacity_ = capacity;
  }
  template <typename... Args> T &growAndEmplaceBack(Args &&...args) {
    std::size_t newCapacity = capacity_ * 2 + 1;
    T *storage = allocate(newCapacity);
    // The new element is made before the old ones move, since the
    // arguments may refer to one of them.
    T *slot = ::new (static_cast<void *>(storage + size_))
        T(std::forward<Args>(args)...);
    moveTo(storage, newCapacity);
    ++size_;
    return *slot;
  }

  T *begin_;
  T *inline_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::size_t inlineCapacity_;
};

template <typename T, std::size_t N> class SmallVector : public SmallVectorImpl<T> {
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
