#pragma once

#include <functional>
#include <memory>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_post_connections_request.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::events {
class MessageRelay;
}

namespace kindrel::openapi {

class InteractAPIServicer {
 public:
  virtual ~InteractAPIServicer() = default;
  virtual ServiceResult GetBookings(const std::string& operator_name, const std::string& booking_id) const = 0;
  virtual ServiceResult PatchBookings(const std::string& operator_name, const std::string& booking_id,
                                      const BookingStatus& status, const std::string& message) const = 0;
  // `client_gone` tells whether the client has gone: a booking is then not kept.
  virtual ServiceResult PostBookings(const BookingRequest& request,
                                     const std::function<bool()>& client_gone = {}) const = 0;
  virtual ServiceResult PostConnections(const PostConnectionsRequest& request) const = 0;
};

// GET and PATCH "/bookings/{bookingId}", POST "/bookings", POST "/messages".
class InteractAPIController : public Router {
 public:
  // With a message relay, POST "/messages" takes an operator key and keeps the message for its
  // recipient; without one it answers 501 to anyone, as it always has.
  InteractAPIController(std::shared_ptr<const InteractAPIServicer> service, ErrorHandler error_handler,
                        std::shared_ptr<const AuthorizedOperators> operators,
                        std::shared_ptr<const events::MessageRelay> relay = nullptr);
  openapi::Routes Routes() const override;
  void GetBookings(ResponseWriter& w, Request& r) const;
  void PatchBookings(ResponseWriter& w, Request& r) const;
  void PostBookings(ResponseWriter& w, Request& r) const;
  // Open to anyone (no operator check) unless the relay is on.
  void PostConnections(ResponseWriter& w, Request& r) const;

 private:
  std::shared_ptr<const InteractAPIServicer> service_;
  ErrorHandler errorHandler_;
  std::shared_ptr<const AuthorizedOperators> operators_;
  std::shared_ptr<const events::MessageRelay> relay_;
};

// True for the requests that wait on the routing server (booking creation asks it twice), which the
// HTTP server runs on workers of their own.
bool WaitsOnRoutingServer(const Request& r);

}  // namespace kindrel::openapi
