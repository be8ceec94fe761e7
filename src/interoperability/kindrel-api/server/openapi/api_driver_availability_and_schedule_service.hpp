/*
 * Implements the availability servicer on top of the shared handler, one method for dated slots
 * and one for weekly ones, and holds the texts they answer with on success.
 */
#pragma once

#include "interoperability/kindrel-api/server/openapi/api_driver_availability_and_schedule.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"
#include "internal/records.hpp"

namespace kindrel::openapi {

// Sent to clients as the body of the 201 answer, so changing the wording changes what they
// receive.
inline constexpr std::string_view kRegularAvailabilitiesSet = "Regular driver availabilities set successfully";
inline constexpr std::string_view kPunctualAvailabilitiesSet = "Punctual driver availabilities set successfully";

class DriverAvailabilityAndScheduleAPIService : public DriverAvailabilityAndScheduleAPIServicer {
 public:
  explicit DriverAvailabilityAndScheduleAPIService(ServiceDeps deps) : deps_(std::move(deps)) {}
  // Publishes (or re-publishes) the driver through the storage.
  ServiceResult DriverPunctualAvailabilitiesPost(const DriverPunctualAvailabilitiesRequest& request) const override;
  // Differs from the punctual method in the availability type, the slot list it fills and the
  // texts it passes on.
  ServiceResult DriverRegularAvailabilitiesPost(const DriverRegularAvailabilitiesRequest& request) const override;

 private:
  // Set once at construction and only read by the const methods.
  ServiceDeps deps_;
};

}  // namespace kindrel::openapi
