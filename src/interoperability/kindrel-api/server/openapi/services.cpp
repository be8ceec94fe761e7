/*
 * Maps a service's error to the HTTP answer of a route, using the texts the route supplies.
 */
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

std::string InternalServerError(std::string_view route_name) {
  std::string text(route_name);
  text += kInternalServerErrorSuffix;
  return text;
}

ServiceResult FailureAnswer(const Error& error, const RouteFailures& route) {
  // The general 500 answer; it carries an error only when the route has a text for it.
  auto failed = [&] {
    if (route.internal_error.empty()) return ServiceResult{Response(500), std::nullopt};
    return ServiceResult{Response(500), Error::Internal(route.internal_error)};
  };
  switch (error.code()) {
    case ErrorCode::kNotFound:
      // A route without a not-found text treats a missing record as an internal failure; with one,
      // the answer is 400, not 404.
      if (!route.not_found) return failed();
      return {Response(400, TextBody(std::string(*route.not_found))), std::nullopt};
    case ErrorCode::kAlreadyExists: return {Response(400, TextBody(std::string(kIdAlreadyInUse))), std::nullopt};
    case ErrorCode::kNotAllowed: return {Response(403), error};
    case ErrorCode::kInvalidArgument: return {Response(400), error};
    case ErrorCode::kInternal:
    case ErrorCode::kUnavailable: break;
  }
  return failed();
}

}  // namespace kindrel::openapi
