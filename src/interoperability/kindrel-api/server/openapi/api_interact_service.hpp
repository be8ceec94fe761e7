#pragma once

#include "interoperability/kindrel-api/server/openapi/api_interact.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

inline constexpr std::string_view kNoRelatedDataParams = "no related data recheck your params";
inline constexpr std::string_view kSuccessfulOperation = "Successful operation";
inline constexpr std::string_view kPostConnectionsNotImplemented = "PostConnections method not implemented";
// What the status update writes on standard output when it succeeded.
inline constexpr std::string_view kNoErrorLine = "<nil>";

class InteractAPIService : public InteractAPIServicer {
 public:
  explicit InteractAPIService(ServiceDeps deps) : deps_(std::move(deps)) {}
  ServiceResult GetBookings(const std::string& operator_name, const std::string& booking_id) const override;
  // Writes the outcome of the update on standard output: the error's message or "<nil>".
  ServiceResult PatchBookings(const std::string& operator_name, const std::string& booking_id,
                              const BookingStatus& status, const std::string& message) const override;
  // Stores the booking, then answers with the trip's distance and duration computed afresh. Nothing is
  // kept for a client that has gone by the time the booking would be.
  ServiceResult PostBookings(const BookingRequest& request,
                             const std::function<bool()>& client_gone = {}) const override;
  // Messages are not carried: always 501.
  ServiceResult PostConnections(const PostConnectionsRequest& request) const override;

 private:
  ServiceDeps deps_;
};

}  // namespace kindrel::openapi
