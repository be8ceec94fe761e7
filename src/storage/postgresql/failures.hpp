#pragma once

// The storage's ways of failing: each writes its one error-level log line and gives the error.
// The lines go through the limiter of repeated lines, so a database outage that fails every
// request writes a few of each and a count, not one per request.

#include <optional>
#include <string>
#include <string_view>

#include "logging/repeated_errors.hpp"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {

// A read that found no row.
inline Error NoRows() { return Error(ErrorCode::kNotFound, std::string(kNoRows)); }

// The one error-level log line of a failure, with its cause when there is one.
inline void LogFailure(std::string_view text, std::optional<std::string_view> cause = std::nullopt) {
  logging::RepeatableError(text, cause);
}

// The fixed text is both the log message and the error (a storage's refusal of a record is kInternal).
inline std::unexpected<Error> LogAndFail(ErrorCode code, std::string_view text) {
  LogFailure(text);
  return Fail(Error(code, std::string(text)));
}

// The log line carries the cause; the error is the fixed text immediately followed by the cause's text.
inline std::unexpected<Error> LogAndFailWrapped(std::string_view text, const Error& cause) {
  LogFailure(text, cause.message());
  return FailWrapped(text, cause);
}

// The log line carries the cause, which is handed back unchanged (the UUID parser's error).
inline std::unexpected<Error> LogAndPassOn(std::string_view text, const Error& cause) {
  LogFailure(text, cause.message());
  return std::unexpected(cause);
}

}  // namespace kindrel::storage::postgresql
