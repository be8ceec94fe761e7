/*
 * Turns a passenger trip request into an internal passenger record, stores it through the handler
 * and answers 201 or a failure.
 */
#include "interoperability/kindrel-api/server/openapi/api_passenger_trip_request_service.hpp"

namespace kindrel::openapi {

ServiceResult PassengerTripRequestAPIService::PassengerPost(const PassengerTripRequest& request) const {
  internal::Passenger passenger{UserRecord(request.User), PreferencesRecord(request.Preferences)};
  // The caller's operator is read from the converted user record, so the conversion has to come
  // first.
  if (auto stored = deps_.handler->SetPassengerTrip(passenger, handler::Caller::Operator(passenger.User.Operator));
      !stored)
    return FailureAnswer(stored.error(), {.internal_error = InternalServerError("PassengerPost")});
  return {Response(201, TextBody(std::string(kTripRequestCreated))), std::nullopt};
}

}  // namespace kindrel::openapi
