// trelk::lsp::Expected<T>: either a T or an Error, for operations that can
// fail. Nothing here throws: the caller tests the result before using the
// value, and dereferencing a failed result is a programming error.
#ifndef TRELK_LSP_EXPECTED_H
#define TRELK_LSP_EXPECTED_H

#include <string>
#include <utility>
#include <variant>

namespace trelk::lsp {

// Why an operation failed, in words meant for a log line.
struct Error {
  std::string message;

  // The message of a call that ran out of memory; it fits in the string's
  // own storage, so making such an error allocates nothing.
  static constexpr const char kOutOfMemory[] = "out of memory";
  bool isOutOfMemory() const noexcept { return message == kOutOfMemory; }
};

template <typename T> class Expected {
public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const noexcept { return state_.index() == 0; }
  // Require a success.
  T &operator*() & noexcept { return *std::get_if<0>(&state_); }
  const T &operator*() const & noexcept { return *std::get_if<0>(&state_); }
  T &&operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
  T *operator->() noexcept { return std::get_if<0>(&state_); }
  const T *operator->() const noexcept { return std::get_if<0>(&state_); }
  // Requires a failure.
  const Error &error() const noexcept { return *std::get_if<1>(&state_); }

private:
  std::variant<T, Error> state_;
};

} // namespace trelk::lsp

#endif // TRELK_LSP_EXPECTED_H
