#pragma once

// The steps every controller operation shares: the operator check, strict body decoding, the
// required-field check and writing the service's result.

#include <memory>
#include <optional>
#include <string_view>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/helpers.hpp"
#include "interoperability/kindrel-api/server/openapi/http.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

// Runs the operator check; on refusal writes the 401 answer and returns false.
bool Authorize(Request& r, const AuthorizedOperators& operators, ResponseWriter& w);

enum class EmptyBody { kDecodingError, kZeroRecord };

bool IsBlank(std::string_view body);

// Decodes the body strictly; a failure goes to the error handler as a ParsingError and gives nullopt.
// With kZeroRecord an empty body is not an error: the record stays all-zero.
template <class T>
std::optional<T> DecodeBody(ResponseWriter& w, const Request& r, const ErrorHandler& on_error, EmptyBody empty) {
  if (empty == EmptyBody::kZeroRecord && IsBlank(r.body)) return T{};
  auto decoded = json::DecodeStrict<T>(r.body);
  if (!decoded) {
    on_error(w, r, ParsingError{decoded.error()}, nullptr);
    return std::nullopt;
  }
  return std::move(*decoded);
}

// Gives a failed required-field check to the error handler; true when the check passed.
bool RequiredPassed(ResponseWriter& w, const Request& r, const ErrorHandler& on_error,
                    const std::optional<RequiredError>& failed);

// The service's error goes to the error handler with its response; otherwise its body and status are written.
void WriteResult(ResponseWriter& w, const Request& r, const ErrorHandler& on_error, const ServiceResult& result);

}  // namespace kindrel::openapi
