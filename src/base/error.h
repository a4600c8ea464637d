// Error values. An Error carries the text the user sees (Chinese, built from the message
// templates with printf-style verbs), a code for the few cases that callers must tell apart,
// and optionally the error it wraps. Control flow tests the code (is()), never the text: texts
// may be reworded freely. Result<T> is std::expected<T, Error>; Status is Result<void>. Errors
// are cheap to copy.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

// What kind of failure an error is, for the cases that code must tell apart. Most errors are
// only shown to the user and carry None. Add a code when a caller needs to recognise a new case.
enum class ErrorCode {
  None,
  Cancelled,         // the work's stop token was requested
  NoReply,           // the device sent no matching reply within the retries
  QueueFull,         // a bounded queue refused the item
  Closed,            // the port, file or journal was closed before or during the call
  SharingViolation,  // another program holds the file in a conflicting sharing mode
  NotFound,          // the file or folder does not exist
  AlreadyExists,     // the file to be created exists
  TooLarge,          // the file is larger than its reader allows
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  // A wrapping error: its text normally contains the cause's, and is() sees the cause's code.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The full text, as shown to the user (a wrapping message already contains its cause's text).
  const std::string& message() const { return message_; }
  // This error's own code (None for most errors and for wrappers).
  ErrorCode code() const { return code_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // True when this error or one it wraps has the code.
  bool is(ErrorCode code) const;

 private:
  ErrorCode code_ = ErrorCode::None;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline Status ok() { return {}; }

namespace detail {
// "%v" and "%w" insert the text of a value or of a wrapped error: both print as "%s".
std::string normalizeVerbs(std::string_view format);

template <typename T>
decltype(auto) printable(const T& v) {
  if constexpr (std::is_same_v<T, Error>) {
    return std::string_view(v.message());
  } else {
    return (v);
  }
}
}  // namespace detail

// Formats a message template ("%d", "%s", "%X", "%02X", "%v", "%w" …) with its arguments.
template <typename... Args>
std::string formatMessage(std::string_view format, const Args&... args) {
  return fmt::sprintf(detail::normalizeVerbs(format), detail::printable(args)...);
}

// An error whose text is the formatted template.
template <typename... Args>
Error errorf(std::string_view format, const Args&... args) {
  return Error(formatMessage(format, args...));
}

// An error with `code` whose text is the formatted template.
template <typename... Args>
Error errorf(ErrorCode code, std::string_view format, const Args&... args) {
  return Error(code, formatMessage(format, args...));
}

// An error whose text is the formatted template and which wraps `cause`; the template normally
// inserts the cause's text with "%w".
template <typename... Args>
Error wrapf(const Error& cause, std::string_view format, const Args&... args) {
  return Error(formatMessage(format, args...), cause);
}

// An error from an errno value: "<what>: <strerror text>", as the system reports it. ENOENT
// and EEXIST carry NotFound and AlreadyExists.
Error systemError(std::string_view what, int errnum);

// std::unexpected shorthand: `return fail("…")` or `return fail(err)`.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(code, std::move(message)));
}
