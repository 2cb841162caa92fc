// trelk::StringRef: a non-owning view of a run of bytes.
//
// A StringRef is a start pointer and a length. It never owns its bytes: the
// caller keeps them alive for as long as the view is used. It may hold any
// byte, NUL included, and need not be NUL-terminated. Searches return an
// index, or `npos` (all ones) when nothing matches.
#ifndef TRELK_STRINGREF_H
#define TRELK_STRINGREF_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace trelk {

class StringRef {
public:
  static constexpr std::size_t npos = ~std::size_t(0);

  constexpr StringRef() noexcept = default;
  // Views a NUL-terminated string; a null pointer gives the empty view.
  StringRef(const char *cstr) noexcept // NOLINT: implicit by design
      : data_(cstr), size_(cstr ? std::strlen(cstr) : 0) {}
  constexpr StringRef(const char *data, std::size_t size) noexcept
      : data_(data), size_(size) {}
  StringRef(const std::string &str) noexcept // NOLINT: implicit by design
      : data_(str.data()), size_(str.size()) {}
  constexpr StringRef(std::string_view view) noexcept // NOLINT
      : data_(view.data()), size_(view.size()) {}

  constexpr const char *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const char *begin() const noexcept { return data_; }
  constexpr const char *end() const noexcept { return data_ + size_; }
  // Requires index < size().
  constexpr char operator[](std::size_t index) const noexcept {
    return data_[index];
  }
  // Requires !empty().
  constexpr char front() const noexcept { return data_[0]; }
  constexpr char back() const noexcept { return data_[size_ - 1]; }

  std::string str() const { return std::string(data_, size_); }
  constexpr operator std::string_view() const noexcept { // NOLINT
    return std::string_view(data_, size_);
  }

  bool equals(StringRef other) const noexcept {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
  }
  // Byte-wise three-way comparison, as std::string_view compares.
  int compare(StringRef other) const noexcept {
    std::size_t common = std::min(size_, other.size_);
    if (common != 0) {
      if (int c = std::memcmp(data_, other.data_, common))
        return c < 0 ? -1 : 1;
    }
    return size_ == other.size_ ? 0 : (size_ < other.size_ ? -1 : 1);
  }
  bool starts_with(StringRef prefix) const noexcept {
    return size_ >= prefix.size_ && take_front(prefix.size_).equals(prefix);
  }
  bool ends_with(StringRef suffix) const noexcept {
    return size_ >= suffix.size_ && take_back(suffix.size_).equals(suffix);
  }

  // The first index at or after `from` holding `c`, or npos.
  std::size_t find(char c, std::size_t from = 0) const noexcept {
    if (from >= size_)
      return npos;
    const void *hit = std::memchr(data_ + from, c, size_ - from);
    return hit ? static_cast<const char *>(hit) - data_ : npos;
  }
  // The first index at or after `from` where `needle` starts, or npos.
  std::size_t find(StringRef needle, std::size_t from = 0) const noexcept {
    if (from > size_)
      return npos;
    std::string_view haystack(*this);
    std::size_t at = haystack.find(std::string_view(needle), from);
    return at == std::string_view::npos ? npos : at;
  }
  // The last index before `before` holding `c`, or npos.
  std::size_t rfind(char c, std::size_t before = npos) const noexcept {
    const std::size_t end = std::min(before, size_);
#ifdef __GLIBC__
    // glibc's memrchr reads a word or a vector at a time; the backward
    // searches for line starts and quotes may cross megabytes of text.
    if (end == 0)
      return npos;
    const void *hit = ::memrchr(data_, c, end);
    return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - data_)
               : npos;
#else
    for (std::size_t i = end; i-- > 0;)
      if (data_[i] == c)
        return i;
    return npos;
#endif
  }
  // The first index at or after `from` whose byte is in `chars`, or npos.
  std::size_t find_first_of(StringRef chars,
                            std::size_t from = 0) const noexcept {
    for (std::size_t i = from; i < size_; ++i)
      if (chars.find(data_[i]) != npos)
        return i;
    return npos;
  }
  // The first index at or after `from` whose byte is not in `chars`, or npos.
  std::size_t find_first_not_of(StringRef chars,
                                std::size_t from = 0) const noexcept {
    for (std::size_t i = from; i < size_; ++i)
      if (chars.find(data_[i]) == npos)
        return i;
    return npos;
  }
  // The last index whose byte is not in `chars`, or npos.
  std::size_t find_last_not_of(StringRef chars) const noexcept {
    for (std::size_t i = size_; i-- > 0;)
      if (chars.find(data_[i]) == npos)
        return i;
    return npos;
  }

  // The bytes [from, from + length), clamped to the view.
  constexpr StringRef substr(std::size_t from,
                             std::size_t length = npos) const noexcept {
    from = std::min(from, size_);
    return StringRef(data_ + from, std::min(length, size_ - from));
  }
  constexpr StringRef take_front(std::size_t n) const noexcept {
    return substr(0, n);
  }
  constexpr StringRef take_back(std::size_t n) const noexcept {
    return substr(size_ - std::min(n, size_));
  }
  constexpr StringRef drop_front(std::size_t n) const noexcept {
    return substr(n);
  }
  constexpr StringRef drop_back(std::size_t n) const noexcept {
    return substr(0, size_ - std::min(n, size_));
  }

  // Whitespace as a source text sees it: space, tab, line feed, vertical
  // tab, form feed and carriage return.
  static constexpr const char *whitespace() noexcept { return " \t\n\v\f\r"; }
  StringRef ltrim(StringRef chars = whitespace()) const noexcept {
    std::size_t first = find_first_not_of(chars);
    return first == npos ? StringRef(end(), 0) : drop_front(first);
  }
  StringRef rtrim(StringRef chars = whitespace()) const noexcept {
    std::size_t last = find_last_not_of(chars);
    return last == npos ? StringRef(data_, 0) : take_front(last + 1);
  }
  StringRef trim(StringRef chars = whitespace()) const noexcept {
    return ltrim(chars).rtrim(chars);
  }

private:
  const char *data_ = nullptr;
  std::size_t size_ = 0;
};

inline bool operator==(StringRef a, StringRef b) noexcept {
  return a.equals(b);
}
inline bool operator!=(StringRef a, StringRef b) noexcept {
  return !a.equals(b);
}
inline bool operator<(StringRef a, StringRef b) noexcept {
  return a.compare(b) < 0;
}

} // namespace trelk

#endif // TRELK_STRINGREF_H
