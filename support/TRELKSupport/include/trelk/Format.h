// trelk::formatv: fills the placeholders "{0}", "{1}", ... of a format text.
//
// `formatv(fmt, args...)` makes a format object that holds `fmt` and refers
// to the arguments; it renders only when asked (str() or appendTo()), so it
// must not outlive the arguments or the format text, and is normally used
// within one full expression. An argument is anything a StringRef can be
// made from (std::string, const char *, StringRef) or an integer.
// "{{" renders as "{". A placeholder whose index has no argument, and any
// other brace, are copied as they stand.
//
// Allocation. These build texts in the caller's std::string and follow the
// policy of SmallVector and StringMap: a failed allocation throws
// std::bad_alloc and leaves `out` as it was. The library calls them only
// where it catches that and turns it into a failure value.
#ifndef TRELK_FORMAT_H
#define TRELK_FORMAT_H

#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

namespace trelk {

// What every format object is, whatever its arguments; loggers and other
// sinks take it by reference.
class TRELK_SUPPORT_EXPORT formatv_object_base {
public:
  const char *format() const noexcept { return format_; }
  // Appends the rendered text to `out`.
  void appendTo(std::string &out) const;
  std::string str() const {
    std::string out;
    appendTo(out);
    return out;
  }

protected:
  formatv_object_base(const char *format, const StringRef *args,
                      std::size_t count) noexcept
      : format_(format), args_(args), count_(count) {}
  ~formatv_object_base() = default;

private:
  const char *format_;
  const StringRef *args_;
  std::size_t count_;
};

namespace detail {
// An argument as text: string-like ones are viewed in place, integers are
// rendered into `storage`, which lives in the format object.
class FormatArg {
public:
  template <typename T> explicit FormatArg(const T &value) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                  !std::is_same_v<T, char>) {
      storage_ = std::to_string(value);
      isStored_ = true;
    } else {
      view_ = StringRef(value);
    }
  }
  FormatArg(const FormatArg &) = delete;
  StringRef view() const noexcept {
    return isStored_ ? StringRef(storage_) : view_;
  }

private:
  StringRef view_;
  std::string storage_;
  bool isStored_ = false;
};
} // namespace detail

namespace detail {
// The arguments of one format object, as a base that is built before
// formatv_object_base takes the address of the views.
template <std::size_t N> struct FormatArgs {
  template <typename... Args>
  explicit FormatArgs(const Args &...args) : args{FormatArg(args)...} {
    for (std::size_t i = 0; i < N; ++i)
      views[i] = this->args[i].view();
  }
  std::array<FormatArg, N> args;
  std::array<StringRef, N> views;
};
} // namespace detail

template <std::size_t N>
class formatv_object : private detail::FormatArgs<N>,
                       public formatv_object_base {
public:
  template <typename... Args>
  explicit formatv_object(const char *format, const Args &...args)
      : detail::FormatArgs<N>(args...),
        formatv_object_base(format, this->views.data(), N) {}
  formatv_object(const formatv_object &) = delete;
};

template <typename... Args>
formatv_object<sizeof...(Args)> formatv(const char *format,
                                        const Args &...args) {
  return formatv_object<sizeof...(Args)>(format, args...);
}

// Appends `text` to `out` in single quotes, the way messages show a path or
// a name. Each NUL byte is written as the two characters "\0", so that the
// message stays whole when it is handed on as a C string.
TRELK_SUPPORT_EXPORT void appendQuoted(std::string &out, StringRef text);

// `text` quoted as appendQuoted writes it, as a string of its own.
TRELK_SUPPORT_EXPORT std::string quoted(StringRef text);

// Appends `text` to `out` so that it stays on one line of a terminal or a
// log: each control byte (0x00 to 0x1F, and 0x7F) is written as an escape,
// "\n", "\r", "\t", "\0" or "\xHH" (two lower-case hex digits), and every
// other byte as it is. A text without control bytes is appended unchanged.
TRELK_SUPPORT_EXPORT void appendEscapingControls(std::string &out,
                                                 StringRef text);

} // namespace trelk

#endif // TRELK_FORMAT_H
