#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kindrel {

// An error is a message text; the system's messages are fixed strings kept next to the code that uses them.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool Contains(std::string_view part) const { return message_.find(part) != std::string::npos; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// The storage's convention: a fixed text immediately followed by the underlying error's text.
inline Error Wrap(std::string_view fixed, const Error& cause) {
  std::string text(fixed);
  text += cause.message();
  return Error(std::move(text));
}
inline std::unexpected<Error> FailWrapped(std::string_view fixed, const Error& cause) {
  return std::unexpected(Wrap(fixed, cause));
}

}  // namespace kindrel
