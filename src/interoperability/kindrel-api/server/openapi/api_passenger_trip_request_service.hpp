/*
 * Declares the service that stores a passenger's trip request, working through the dependencies it
 * was built with.
 */
#pragma once

#include "interoperability/kindrel-api/server/openapi/api_passenger_trip_request.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

// Body of the 201 answer, sent as a JSON string.
inline constexpr std::string_view kTripRequestCreated = "Trip request created";

class PassengerTripRequestAPIService : public PassengerTripRequestAPIServicer {
 public:
  explicit PassengerTripRequestAPIService(ServiceDeps deps) : deps_(std::move(deps)) {}
  // Publishes (or re-publishes) the passenger through the storage.
  ServiceResult PassengerPost(const PassengerTripRequest& request) const override;

 private:
  // Must hold a usable handler, since PassengerPost calls through it without a check.
  ServiceDeps deps_;
};

}  // namespace kindrel::openapi
