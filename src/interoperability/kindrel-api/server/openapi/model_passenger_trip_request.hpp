/*
 * Declares the body of a passenger's trip request, its required-member check and the table the
 * JSON reader fills it from.
 */
#pragma once

#include <optional>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/model_preferences.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

// Preferences the body leaves out stay false and 0, so the check needs to look at the user alone.
struct PassengerTripRequest {
  openapi::User User;
  openapi::Preferences Preferences;
};

// "user", then the user's own check.
std::optional<RequiredError> AssertPassengerTripRequestRequired(const PassengerTripRequest& request);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::PassengerTripRequest> {
  static const Table<openapi::PassengerTripRequest>& table();
};
}  // namespace kindrel::json
