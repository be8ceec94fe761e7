/*
 * Separates the HTTP handling of driver availabilities from the work behind it. The controller
 * decodes and checks requests, then calls the abstract servicer, whose two methods receive typed
 * requests and return a result for the controller to write.
 */
#pragma once

#include <memory>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::openapi {

class DriverAvailabilityAndScheduleAPIServicer {
 public:
  virtual ~DriverAvailabilityAndScheduleAPIServicer() = default;
  // Implementations get a request that has already passed the required-field check, but optional
  // parts, such as the list of slots, may still be absent.
  virtual ServiceResult DriverPunctualAvailabilitiesPost(const DriverPunctualAvailabilitiesRequest& request) const = 0;
  virtual ServiceResult DriverRegularAvailabilitiesPost(const DriverRegularAvailabilitiesRequest& request) const = 0;
};

// POST "/driver_punctual_availabilities" and "/driver_regular_availabilities".
class DriverAvailabilityAndScheduleAPIController : public Router {
 public:
  DriverAvailabilityAndScheduleAPIController(std::shared_ptr<const DriverAvailabilityAndScheduleAPIServicer> service,
                                             ErrorHandler error_handler,
                                             std::shared_ptr<const AuthorizedOperators> operators);
  // Qualified because the method hides the type of the same name within the class.
  openapi::Routes Routes() const override;
  // Public handlers are const and keep no state between requests; everything about a request
  // travels in w and r.
  void DriverPunctualAvailabilitiesPost(ResponseWriter& w, Request& r) const;
  void DriverRegularAvailabilitiesPost(ResponseWriter& w, Request& r) const;

 private:
  std::shared_ptr<const DriverAvailabilityAndScheduleAPIServicer> service_;
  ErrorHandler errorHandler_;
  // Shared with the other controllers and dereferenced without a null check, so an empty table
  // must be passed as an object, not as a null pointer.
  std::shared_ptr<const AuthorizedOperators> operators_;
};

}  // namespace kindrel::openapi
