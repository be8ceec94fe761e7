/*
 * Holds the shared steps of the controllers. Authorize and RequiredPassed return false once they
 * have dealt with the refusal, so the caller must stop there or a second answer would be written.
 */
#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

bool Authorize(Request& r, const AuthorizedOperators& operators, ResponseWriter& w) {
  if (CheckOperatorAuthorization(r, operators)) return true;
  (void)EncodeJSONResponse(TextBody(std::string(kUnauthorizedMessage)), 401, w);
  return false;
}

// An empty body counts as blank too; the four characters are the whitespace JSON allows.
bool IsBlank(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool RequiredPassed(ResponseWriter& w, const Request& r, const ErrorHandler& on_error,
                    const std::optional<RequiredError>& failed) {
  if (!failed) return true;
  on_error(w, r, *failed, nullptr);
  return false;
}

void WriteResult(ResponseWriter& w, const Request& r, const ErrorHandler& on_error, const ServiceResult& result) {
  if (result.error) {
    on_error(w, r, *result.error, &result.response);
    return;
  }
  // Reached on success only, so these headers are not set here for a failed result.
  for (const auto& [name, value] : result.response.Headers) w.SetHeader(name, value);
  (void)EncodeJSONResponse(result.response.Body, result.response.Code, w);
}

}  // namespace kindrel::openapi
