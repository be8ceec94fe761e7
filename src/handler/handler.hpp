#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "internal/records.hpp"
#include "routing-service/routing/routing.hpp"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::handler {

// The business layer between the front doors and the storage. Holds no mutable state.
class KindrelServiceHandler {
 public:
  KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                        std::shared_ptr<const routing::RoutingService> routing,
                        std::shared_ptr<const storage::Storage> storage);

  Result<void> SetDriverAvailabilities(internal::Driver driver) const;
  Result<void> SetPassengerTrip(internal::Passenger passenger) const;
  Result<std::pair<internal::Passenger, internal::Driver>> CreateBooking(internal::BookingRequest request) const;
  Result<void> UpdateBooking(const std::string& booking_id, const internal::BookingStatus& status) const;
  Result<internal::Booking> GetBooking(const std::string& booking_id) const;
  Result<std::vector<internal::Booking>> GetBookingsByStatus(const std::string& status, const std::string& user_type,
                                                             const std::string& user_id) const;
  Result<internal::Driver> GetDriver(const std::string& driver_id) const;
  // The car of each driver named, in that order, read together.
  std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driver_ids) const;
  Result<internal::Passenger> GetPassenger(const std::string& passenger_id) const;
  Result<std::vector<internal::Driver>> GetDriverJourneys(const internal::Feature& departure,
                                                          int64_t departure_date) const;

  // Whole kilometres, fraction cut off.
  int64_t CalculateDistanceBetweenFeatures(const internal::Feature& a, const internal::Feature& b) const;
  // Whole seconds from the routing server configured at start-up.
  Result<int64_t> CalculateDurationBetweenFeatures(const internal::Feature& from, const internal::Feature& to) const;

  const std::shared_ptr<const config::Config> Config;
  const std::shared_ptr<const routing::RoutingService> Routing;
  const std::shared_ptr<const storage::Storage> Storage;
};

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage);

}  // namespace kindrel::handler
