/*
 * Serves POST "/passenger" by running the shared controller steps in order: operator check, body
 * decoding, required-field check, service call, result writing. Each failing step answers the
 * request itself and ends the handler.
 */
#include "interoperability/kindrel-api/server/openapi/api_passenger_trip_request.hpp"

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

PassengerTripRequestAPIController::PassengerTripRequestAPIController(
    std::shared_ptr<const PassengerTripRequestAPIServicer> service, ErrorHandler error_handler,
    std::shared_ptr<const AuthorizedOperators> operators)
    : service_(std::move(service)), errorHandler_(std::move(error_handler)), operators_(std::move(operators)) {}

openapi::Routes PassengerTripRequestAPIController::Routes() const {
  return {
      {"PassengerPost", {"Post", "/passenger", [this](ResponseWriter& w, Request& r) { PassengerPost(w, r); }}},
  };
}

void PassengerTripRequestAPIController::PassengerPost(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  // With kDecodingError a blank body gets no zero record as it does for bookings; it goes to the
  // strict decoder like other text.
  auto body = DecodeBody<PassengerTripRequest>(w, r, errorHandler_, EmptyBody::kDecodingError);
  if (!body) return;
  if (!RequiredPassed(w, r, errorHandler_, AssertPassengerTripRequestRequired(*body))) return;
  WriteResult(w, r, errorHandler_, service_->PassengerPost(*body));
}

}  // namespace kindrel::openapi
