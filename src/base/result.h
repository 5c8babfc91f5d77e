// Errors are values: an operation returns a Result<T> (or a Status when it has
// no value). The message carries the user-visible text, already wrapped by each
// layer it passed through ("failed to connect: ..."); the few errors a caller
// must tell apart also carry a kind, asked with IsX(), which wrapping keeps.
// Both are [[nodiscard]]: a call that means to drop one says so with (void)
// and, unless plain, why.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace pw {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(Kind::kError, std::move(message)); }
  // Errors that callers must tell apart from the rest; all others are Error.
  // The pipe's listener runs as another user: nothing may be sent to it, and
  // starting the browser application would not free its address.
  static Status ForeignListener(std::string message) { return Status(Kind::kForeignListener, std::move(message)); }
  // A deadline passed before the operation ended.
  static Status TimedOut(std::string message) { return Status(Kind::kTimedOut, std::move(message)); }
  // The connection had ended: the other end closed it, or Close ran here.
  static Status Closed(std::string message) { return Status(Kind::kClosed, std::move(message)); }
  // The program waited for has ended.
  static Status Exited(std::string message) { return Status(Kind::kExited, std::move(message)); }
  // The caller was cancelled before anything was done on its behalf.
  static Status Cancelled(std::string message) { return Status(Kind::kCancelled, std::move(message)); }
  // The system found no file, folder or pipe at the path.
  static Status NotFound(std::string message) { return Status(Kind::kNotFound, std::move(message)); }
  // The system refused this user the operation.
  static Status PermissionDenied(std::string message) { return Status(Kind::kPermissionDenied, std::move(message)); }

  bool ok() const { return kind_ == Kind::kOk; }
  explicit operator bool() const { return ok(); }
  bool IsForeignListener() const { return kind_ == Kind::kForeignListener; }
  bool IsTimedOut() const { return kind_ == Kind::kTimedOut; }
  bool IsClosed() const { return kind_ == Kind::kClosed; }
  bool IsExited() const { return kind_ == Kind::kExited; }
  bool IsCancelled() const { return kind_ == Kind::kCancelled; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  bool IsPermissionDenied() const { return kind_ == Kind::kPermissionDenied; }
  const std::string& message() const { return message_; }

  // Returns a new error of the same kind whose text is prefix + this
  // error's text. Only an error can be wrapped: wrapping an ok status is a
  // mistake of the caller's, asserted; where assertions are off it gives a
  // plain error, not a success.
  Status Wrap(const std::string& prefix) const {
    assert(!ok() && "Wrap of an ok status");
    return Status(ok() ? Kind::kError : kind_, prefix + message_);
  }

 private:
  enum class Kind {
    kOk,
    kError,
    kForeignListener,
    kTimedOut,
    kClosed,
    kExited,
    kCancelled,
    kNotFound,
    kPermissionDenied
  };
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // An error. An ok status holds no value, so a Result made from one would
  // claim a value it has not: it is an error instead, which says so.
  Result(Status error)  // NOLINT: implicit on purpose
      : error_(error.ok() ? Status::Error(kOkWithoutValue) : std::move(error)) {}

  bool ok() const { return error_.ok(); }
  const Status& status() const { return error_; }
  const std::string& message() const { return error_.message(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  static constexpr char kOkWithoutValue[] = "internal error: a result was made from an ok status, without a value";
  std::optional<T> value_;
  Status error_;
};

}  // namespace pw
