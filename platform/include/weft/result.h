// Error values and a small result type for fallible platform operations.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace weft {

// What went wrong, in kinds that callers can tell apart.
enum class ErrorKind {
  window_not_found,
  webview_not_found,
  invalid_argument,  // a call's arguments are missing or of the wrong type
  not_found,         // a command that does not exist
  not_allowed,       // refused by the access rules
  not_supported,     // granted, but this platform does not offer it
  failed,            // the platform could not do what was asked
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;
};

inline Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Either a value or an Error. Kept deliberately small: the platform layer is C++20,
// where std::expected is not yet available.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations that give nothing back.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}
  static Status success() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace weft
