#pragma once

#include <functional>
#include <string>
#include <variant>

#include "interoperability/kindrel-api/server/openapi/http.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "support/error.hpp"

namespace kindrel::openapi {

// A parameter or a body that could not be read; its message is the wrapped error's.
struct ParsingError {
  Error Err;
  const std::string& message() const { return Err.message(); }
};

// A required member found at its zero value.
struct RequiredError {
  std::string Field;
  std::string message() const;
};

inline constexpr std::string_view kRequiredErrorFormat = "required field '%s' is zero value.";

// What a controller hands to its error handler: one of the two request faults, or a service error.
using HandlerError = std::variant<ParsingError, RequiredError, Error>;
std::string Message(const HandlerError& error);

// `result` is null when the failure happened before the service was called.
using ErrorHandler =
    std::function<void(ResponseWriter&, const Request&, const HandlerError&, const ImplResponse* result)>;

// 400 for a ParsingError, 422 for a RequiredError, otherwise the result's status; the body is always the
// error's message as a JSON string.
void DefaultErrorHandler(ResponseWriter& w, const Request& r, const HandlerError& error, const ImplResponse* result);

}  // namespace kindrel::openapi
