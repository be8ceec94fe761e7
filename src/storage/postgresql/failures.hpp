#pragma once

// The storage's ways of failing: each writes its one error-level log line and gives the error.

#include <string>
#include <string_view>

#include "logging/logger.hpp"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {

// A read that found no row.
inline Error NoRows() { return Error(ErrorCode::kNotFound, std::string(kNoRows)); }

// The fixed text is both the log message and the error.
inline std::unexpected<Error> LogAndFail(std::string_view text) {
  logging::Error(text);
  return Fail(std::string(text));
}

// The log line carries the cause; the error is the fixed text immediately followed by the cause's text.
inline std::unexpected<Error> LogAndFailWrapped(std::string_view text, const Error& cause) {
  logging::Error(text, cause.message());
  return FailWrapped(text, cause);
}

// The log line carries the cause, which is handed back unchanged (the UUID parser's error).
inline std::unexpected<Error> LogAndPassOn(std::string_view text, const Error& cause) {
  logging::Error(text, cause.message());
  return std::unexpected(cause);
}

}  // namespace kindrel::storage::postgresql
