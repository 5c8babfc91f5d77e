// Errors are values: an operation returns a Result<T> (or a Status when it has
// no value). The message carries the user-visible text, already wrapped by each
// layer it passed through ("failed to connect: ..."). Both are [[nodiscard]]:
// a call that means to drop one says so with (void) and, unless plain, why.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pw {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !message_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

  // Returns a new error whose text is prefix + this error's text.
  Status Wrap(const std::string& prefix) const { return Status(prefix + message()); }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Status error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return error_.ok(); }
  const Status& status() const { return error_; }
  const std::string& message() const { return error_.message(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace pw
