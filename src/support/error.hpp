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
  kInvalidArgument,  // the request holds a value that would be stored wrongly or break later reads; or a
                     // setting or a command-line argument the service cannot start with
  kUnavailable,      // the database or another server could not be reached
};

// An error is a message text and a code; the system's messages are fixed strings kept next to the
// code that uses them. An error is always made with its code, mostly through the factory named after
// it (Error::NotFound(text)); the constructor taking a code is for a code decided at run time.
//
// Which code to pick: the one that says what went wrong, not what the caller should be answered;
// each door's map from codes to answers decides that. kUnavailable when something outside the
// process did not answer, or not in time (the database, the routing server, a name lookup, a full
// pool); kInvalidArgument, kNotFound, kAlreadyExists and kNotAllowed for the faults named above, and
// only where the caller's own request is at fault, since the doors answer those as the caller's
// mistake; kInternal for everything else: a stored row or a peer's answer that cannot be read, a
// storage's refusal of a record, a broken invariant. A text that is parsed both from requests and
// from stored rows (UUIDs, JSON, times) fails as kInternal: the request's checks give its own code.
class Error {
 public:
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  static Error Internal(std::string message) { return {ErrorCode::kInternal, std::move(message)}; }
  static Error NotFound(std::string message) { return {ErrorCode::kNotFound, std::move(message)}; }
  static Error AlreadyExists(std::string message) { return {ErrorCode::kAlreadyExists, std::move(message)}; }
  static Error NotAllowed(std::string message) { return {ErrorCode::kNotAllowed, std::move(message)}; }
  static Error InvalidArgument(std::string message) { return {ErrorCode::kInvalidArgument, std::move(message)}; }
  static Error Unavailable(std::string message) { return {ErrorCode::kUnavailable, std::move(message)}; }

  ErrorCode code() const { return code_; }
  bool Is(ErrorCode code) const { return code_ == code; }
  const std::string& message() const { return message_; }
  bool Contains(std::string_view part) const { return message_.find(part) != std::string::npos; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorCode code_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// The failed result holding the error: return Fail(Error::Unavailable(text)).
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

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
