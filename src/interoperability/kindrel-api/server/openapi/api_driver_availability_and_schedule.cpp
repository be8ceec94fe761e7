/*
 * Publishes two POST routes through which drivers' punctual and regular availabilities come in,
 * and runs the same chain for both. A request passes the operator check, strict decoding and the
 * required-field check before the service sees it. The step that refuses a request also answers
 * it, so a handler simply returns.
 */
#include "interoperability/kindrel-api/server/openapi/api_driver_availability_and_schedule.hpp"

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

DriverAvailabilityAndScheduleAPIController::DriverAvailabilityAndScheduleAPIController(
    std::shared_ptr<const DriverAvailabilityAndScheduleAPIServicer> service, ErrorHandler error_handler,
    std::shared_ptr<const AuthorizedOperators> operators)
    : service_(std::move(service)), errorHandler_(std::move(error_handler)), operators_(std::move(operators)) {}

openapi::Routes DriverAvailabilityAndScheduleAPIController::Routes() const {
  // Each handler captures this, so the controller must outlive the routes it gives out.
  return {
      {"DriverPunctualAvailabilitiesPost",
       {"Post", "/driver_punctual_availabilities",
        [this](ResponseWriter& w, Request& r) { DriverPunctualAvailabilitiesPost(w, r); }}},
      {"DriverRegularAvailabilitiesPost",
       {"Post", "/driver_regular_availabilities",
        [this](ResponseWriter& w, Request& r) { DriverRegularAvailabilitiesPost(w, r); }}},
  };
}

void DriverAvailabilityAndScheduleAPIController::DriverPunctualAvailabilitiesPost(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  // With kDecodingError a blank body goes to the strict decoder like any other text, rather than
  // becoming a zero record.
  auto body = DecodeBody<DriverPunctualAvailabilitiesRequest>(w, r, errorHandler_, EmptyBody::kDecodingError);
  if (!body) return;
  if (!RequiredPassed(w, r, errorHandler_, AssertDriverPunctualAvailabilitiesRequestRequired(*body))) return;
  WriteResult(w, r, errorHandler_, service_->DriverPunctualAvailabilitiesPost(*body));
}

void DriverAvailabilityAndScheduleAPIController::DriverRegularAvailabilitiesPost(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  auto body = DecodeBody<DriverRegularAvailabilitiesRequest>(w, r, errorHandler_, EmptyBody::kDecodingError);
  if (!body) return;
  // The body is dereferenced only after the null check above, and the service gets it only once
  // its required fields have passed.
  if (!RequiredPassed(w, r, errorHandler_, AssertDriverRegularAvailabilitiesRequestRequired(*body))) return;
  WriteResult(w, r, errorHandler_, service_->DriverRegularAvailabilitiesPost(*body));
}

}  // namespace kindrel::openapi
