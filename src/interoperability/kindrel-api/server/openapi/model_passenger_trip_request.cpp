/*
 * Reads a passenger's trip request and checks its user; the preferences are not checked.
 */
#include "interoperability/kindrel-api/server/openapi/model_passenger_trip_request.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::PassengerTripRequest>& Fields<openapi::PassengerTripRequest>::table() {
  using R = openapi::PassengerTripRequest;
  static const Table<R> table{Member("user", &R::User), Member("preferences", &R::Preferences)};
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

std::optional<RequiredError> AssertPassengerTripRequestRequired(const PassengerTripRequest& request) {
  // A user with nothing set is reported as "user" itself; one that is partly filled goes on to the
  // check of its own members.
  if (IsZeroValue(request.User)) return RequiredError{"user"};
  return AssertUserRequired(request.User);
}

}  // namespace kindrel::openapi
