#pragma once

// What every service holds: the three shared objects built at start-up, in this order.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "storage/storage.hpp"

namespace kindrel::openapi {

struct ServiceDeps {
  std::shared_ptr<const handler::KindrelServiceHandler> handler;
  std::shared_ptr<const storage::Storage> storage;
};

inline constexpr std::string_view kInternalServerErrorSuffix = " internal server error";
inline constexpr std::string_view kIdAlreadyInUse = "ID already in use";

// "<route name> internal server error".
std::string InternalServerError(std::string_view route_name);

// How one route answers the failures of the layers below it. Every route answers them through
// FailureAnswer, so the mapping of error codes to statuses lives there alone.
struct RouteFailures {
  // The message of its 500 ("<route name> internal server error"); empty for a 500 with no body.
  std::string internal_error = {};
  // The 400 text of a record that is not stored, or that the operator may not see; without one a
  // missing record is answered as any other failure.
  std::optional<std::string_view> not_found = std::nullopt;
};

// Not found: 400 with the route's text. Already exists: 400 "ID already in use". Not allowed: 403
// with the error's text. Invalid argument: 400 with the error's text. Anything else: 500.
ServiceResult FailureAnswer(const Error& error, const RouteFailures& route);

}  // namespace kindrel::openapi
