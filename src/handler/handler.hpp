#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "handler/caller.hpp"
#include "handler/record_checks.hpp"
#include "internal/records.hpp"
#include "routing-service/routing/routing.hpp"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::handler {

// What a booking's creation hands back: the users as stored, and the distance and duration stored
// with the booking.
using CreatedBooking = storage::CreatedBooking;

// Tells whether the client of a request has gone (its deadline passed, or it cancelled); what it
// would have written is then not kept.
using ClientGone = std::function<bool()>;

// What the handler takes from the configuration at start.
struct HandlerSettings {
  size_t max_slots_per_driver = kDefaultMaxSlotsPerDriver;
  // The widest radius a driver may be published with, in kilometres.
  int64_t max_radius_km = kDefaultMaxRadiusKm;
  // The most journeys one search answers; the first ones in the search's order are kept.
  size_t max_journeys_per_search = kDefaultMaxJourneysPerSearch;
  // The most drivers one outside operator may publish; 0: no limit.
  size_t max_drivers_per_operator = 0;
};
// "services.max_slots_per_driver", "services.max_radius_km", "services.max_journeys_per_search",
// "services.max_drivers_per_operator"; anything but a positive decimal number keeps the default.
HandlerSettings ReadHandlerSettings(const config::Config& cfg);

// The business layer between the front doors and the storage. Both doors call it, so the rules of
// who may touch which record, and of which values are refused, live here once. Every operation takes
// the caller last; without one it is the operator's own door, which sees everything. Holds no
// mutable state.
class KindrelServiceHandler {
 public:
  // The configuration stays with the handler for the one setting read afresh on every booking (the
  // routing server's base URL); the rest comes as settings read once.
  KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                        std::shared_ptr<const routing::RoutingService> routing,
                        std::shared_ptr<const storage::Storage> storage, const HandlerSettings& settings);

  // Published as the caller's; a stored record of another operator is kept (already exists).
  Result<void> SetDriverAvailabilities(internal::Driver driver, const Caller& caller = Caller::Internal()) const;
  Result<void> SetPassengerTrip(internal::Passenger passenger, const Caller& caller = Caller::Internal()) const;
  // Made by the caller, who must own the passenger or the driver (not allowed otherwise). Nothing is
  // kept when either user is missing or when the client has gone by the time it would be.
  Result<CreatedBooking> CreateBooking(internal::BookingRequest request, const Caller& caller = Caller::Internal(),
                                       const ClientGone& client_gone = {}) const;
  // A booking the caller may not see is not found, exactly as one that is not stored. The status is
  // one of kBookingStatuses, given only by a party with the right to (booking_status_rights.hpp);
  // a refused change writes nothing.
  Result<void> UpdateBooking(const std::string& booking_id, const internal::BookingStatus& status,
                             const Caller& caller = Caller::Internal()) const;
  Result<internal::Booking> GetBooking(const std::string& booking_id, const Caller& caller = Caller::Internal()) const;
  // The same with the car of the booking's driver.
  Result<storage::BookingWithCar> GetBookingWithCar(const std::string& booking_id,
                                                    const Caller& caller = Caller::Internal()) const;
  // Leaves out the bookings the caller may not see.
  Result<std::vector<internal::Booking>> GetBookingsByStatus(const std::string& status, const std::string& user_type,
                                                             const std::string& user_id,
                                                             const Caller& caller = Caller::Internal()) const;
  // The same with the listing's turn, held by the caller until its answer is made.
  Result<storage::HeldListing> GetBookingsByStatusHeld(const std::string& status, const std::string& user_type,
                                                       const std::string& user_id,
                                                       const Caller& caller = Caller::Internal()) const;
  Result<internal::Driver> GetDriver(const std::string& driver_id) const;
  // The car of each driver named, in that order, read together.
  std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driver_ids) const;
  Result<internal::Passenger> GetPassenger(const std::string& passenger_id) const;
  // At most MaxJourneysPerSearch() journeys, the first ones in the storage's order.
  Result<std::vector<internal::Driver>> GetDriverJourneys(const internal::Feature& departure,
                                                          int64_t departure_date) const;
  // The same, telling whether the search found more than it answers.
  Result<storage::JourneySearch> GetDriverJourneysBounded(const internal::Feature& departure,
                                                          int64_t departure_date) const;
  // The same with the drivers shared as the storage holds them, for an answer written from them.
  Result<storage::SharedJourneySearch> GetSharedDriverJourneys(const internal::Feature& departure,
                                                               int64_t departure_date) const;

  // Whole kilometres, fraction cut off.
  int64_t CalculateDistanceBetweenFeatures(const internal::Feature& a, const internal::Feature& b) const;
  // Whole seconds from the routing server configured at start-up.
  Result<int64_t> CalculateDurationBetweenFeatures(const internal::Feature& from, const internal::Feature& to) const;

  // The most slots a driver may hold ("services.max_slots_per_driver").
  size_t MaxSlotsPerDriver() const { return max_slots_per_driver_; }
  const HandlerSettings& Settings() const { return settings_; }
  size_t MaxJourneysPerSearch() const { return settings_.max_journeys_per_search; }

  const std::shared_ptr<const config::Config> Config;
  const std::shared_ptr<const routing::RoutingService> Routing;
  const std::shared_ptr<const storage::Storage> Storage;

 private:
  size_t max_slots_per_driver_;
  HandlerSettings settings_;
};

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage, const HandlerSettings& settings);

}  // namespace kindrel::handler
