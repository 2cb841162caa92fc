// trelk::ArrayRef: a non-owning, read-only view of a contiguous array.
//
// An ArrayRef is a start pointer and an element count. It never owns its
// elements: whatever it was made from (a std::vector, a SmallVector, a
// C array, an initializer list) must outlive every use of the view. Making
// one from a braced list is fine for a function argument, never for a
// variable, since the list dies at the end of the full expression.
#ifndef TRELK_ARRAYREF_H
#define TRELK_ARRAYREF_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace trelk {

template <typename T> class SmallVectorImpl;

template <typename T> class ArrayRef {
public:
  using value_type = T;
  using iterator = const T *;
  using const_iterator = const T *;
  using size_type = std::size_t;

  constexpr ArrayRef() noexcept = default;
  constexpr ArrayRef(const T *data, std::size_t size) noexcept
      : data_(data), size_(size) {}
  template <typename Allocator>
  ArrayRef(const std::vector<T, Allocator> &vec) noexcept // NOLINT
      : data_(vec.data()), size_(vec.size()) {}
  template <std::size_t N>
  constexpr ArrayRef(const std::array<T, N> &arr) noexcept // NOLINT
      : data_(arr.data()), size_(N) {}
  template <std::size_t N>
  constexpr ArrayRef(const T (&arr)[N]) noexcept // NOLINT
      : data_(arr), size_(N) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The view is meant for the list's own full expression; see above.
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr ArrayRef(std::initializer_list<T> list) noexcept // NOLINT
      : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  ArrayRef(const SmallVectorImpl<T> &vec) noexcept // NOLINT
      : data_(vec.data()), size_(vec.size()) {}

  constexpr const T *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const T *begin() const noexcept { return data_; }
  constexpr const T *end() const noexcept { return data_ + size_; }
  // Requires index < size().
  constexpr const T &operator[](std::size_t index) const noexcept {
    return data_[index];
  }
  // Require !empty().
  constexpr const T &front() const noexcept { return data_[0]; }
  constexpr const T &back() const noexcept { return data_[size_ - 1]; }

private:
  const T *data_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace trelk

#endif // TRELK_ARRAYREF_H
