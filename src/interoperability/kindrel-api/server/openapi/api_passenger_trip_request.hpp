/*
 * Splits the passenger trip endpoint into an abstract service and a controller that knows HTTP.
 * The controller decodes and checks the request, then calls the service through a shared pointer
 * to const, which is why the service method is const.
 */
#pragma once

#include <memory>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/model_passenger_trip_request.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::openapi {

class PassengerTripRequestAPIServicer {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~PassengerTripRequestAPIServicer() = default;
  virtual ServiceResult PassengerPost(const PassengerTripRequest& request) const = 0;
};

// POST "/passenger".
class PassengerTripRequestAPIController : public Router {
 public:
  PassengerTripRequestAPIController(std::shared_ptr<const PassengerTripRequestAPIServicer> service,
                                    ErrorHandler error_handler, std::shared_ptr<const AuthorizedOperators> operators);
  // The returned handlers refer to this controller, so it has to stay alive as long as they are
  // used.
  openapi::Routes Routes() const override;
  void PassengerPost(ResponseWriter& w, Request& r) const;

 private:
  std::shared_ptr<const PassengerTripRequestAPIServicer> service_;
  ErrorHandler errorHandler_;
  // Dereferenced without a null check for each request, as is service_, so both must be non-null.
  std::shared_ptr<const AuthorizedOperators> operators_;
};

}  // namespace kindrel::openapi
