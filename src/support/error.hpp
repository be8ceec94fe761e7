#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kindrel {

// What kind of failure an error is. Set where the failure arises; each front door maps it to its own
// answers in one place, so nothing has to recognise an error by its text.
enum class ErrorCode {
  kInternal,         // anything not named below, the storage's own refusals of a record included
  kNotFound,         // the record asked for is not stored (or not visible to the caller)
  kAlreadyExists,    // the identifier is taken
  kNotAllowed,       // the caller may not do this with that record
  kInvalidArgument,  // the request holds a value that would be stored wrongly or break later reads
  kUnavailable,      // the database or another server could not be reached
};

// An error is a message text and a code; the system's messages are fixed strings kept next to the
// code that uses them.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  ErrorCode code() const { return code_; }
  bool Is(ErrorCode code) const { return code_ == code; }
  const std::string& message() const { return message_; }
  bool Contains(std::string_view part) const { return message_.find(part) != std::string::npos; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorCode code_ = ErrorCode::kInternal;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(ErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

// The storage's convention: a fixed text immediately followed by the underlying error's text. The
// error keeps the cause's code.
inline Error Wrap(std::string_view fixed, const Error& cause) {
  std::string text(fixed);
  text += cause.message();
  return Error(cause.code(), std::move(text));
}
inline std::unexpected<Error> FailWrapped(std::string_view fixed, const Error& cause) {
  return std::unexpected(Wrap(fixed, cause));
}

}  // namespace kindrel
