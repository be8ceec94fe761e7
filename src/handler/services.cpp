#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "handler/booking_status_rights.hpp"
#include "handler/handler.hpp"
#include "handler/record_checks.hpp"
#include "support/uuid.hpp"

// The handler's operations: records are checked and stamped with their caller's operator, bookings
// are filtered by what the caller may see, and everything else goes to the storage as it is, its
// errors coming back unchanged.

namespace kindrel::handler {

// Answered with kNotAllowed from the guard in CreateBooking.
inline constexpr std::string_view kNeitherUserOwned =
    "a booking is made by the operator of its passenger or of its driver";
// Answered with kUnavailable from the same guard, once ownership has been settled.
inline constexpr std::string_view kClientGone = "the client has gone: nothing was written";

namespace {

// Empty for a caller that sees everything, so the storage has nothing to ask.
storage::BookingFilter Visibility(const Caller& caller) {
  if (caller.SeesEverything()) return {};
  // The caller is captured by copy, so the filter stays valid however long the storage keeps it.
  return [caller](const internal::Booking& booking) { return caller.MaySee(booking); };
}

}  // namespace

Result<void> KindrelServiceHandler::SetDriverAvailabilities(internal::Driver driver, const Caller& caller) const {
  driver.User.Operator = caller.Name();
  if (auto ok = CheckDriver(driver, max_slots_per_driver_, settings_.max_radius_km); !ok) return ok;
  // An outside operator's new driver is refused once it has as many as it may; a driver it has
  // already published may always be published again. An ID that is no UUID is left for the storage
  // to refuse in its own words.
  if (const size_t most = settings_.max_drivers_per_operator;
      most > 0 && !caller.SeesEverything() && uuid::Parse(driver.User.ID)) {
    auto published = Storage->CountOperatorDrivers(caller.Name(), driver.User.ID);
    if (!published) return std::unexpected(published.error());
    if (!published->includes && published->count >= most) {
      return Fail(Error::InvalidArgument(std::string(kTooManyDriversPrefix) + std::to_string(most) +
                                         std::string(kTooManyDriversSuffix)));
    }
  }
  return Storage->CreateDriver(driver);
}

// Same order as for a driver: stamp, check, store. There are no slots here, so no limit is passed.
Result<void> KindrelServiceHandler::SetPassengerTrip(internal::Passenger passenger, const Caller& caller) const {
  passenger.User.Operator = caller.Name();
  if (auto ok = CheckPassenger(passenger); !ok) return ok;
  return Storage->CreatePassenger(passenger);
}

Result<CreatedBooking> KindrelServiceHandler::CreateBooking(internal::BookingRequest request, const Caller& caller,
                                                            const ClientGone& client_gone) const {
  request.Operator = caller.Name();
  if (auto ok = CheckBookingRequest(request); !ok) return std::unexpected(ok.error());
  // Asked with the users as the storage holds them, inside the transaction that keeps the booking.
  auto guard = [&](const internal::Passenger& passenger, const internal::Driver& driver) -> Result<void> {
    if (!caller.MayBook(passenger.User, driver.User)) return Fail(Error::NotAllowed(std::string(kNeitherUserOwned)));
    if (client_gone && client_gone()) return Fail(Error::Unavailable(std::string(kClientGone)));
    return {};
  };
  // Asked before the route request as well, so that a refused booking costs none.
  return Storage->CreateBookingChecked(request, guard, guard);
}

Result<void> KindrelServiceHandler::UpdateBooking(const std::string& booking_id, const internal::BookingStatus& status,
                                                  const Caller& caller) const {
  if (auto ok = CheckText(booking_id, "bookingId"); !ok) return ok;
  if (auto ok = CheckText(status, "status"); !ok) return ok;
  // An unknown status (an absent one included) is refused before anything is read.
  if (auto ok = CheckBookingStatus(status); !ok) return ok;
  auto rights = [&caller, &status](const internal::Booking& booking) { return MayGiveStatus(caller, booking, status); };
  return Storage->ChangeBookingStatus(booking_id, status, Visibility(caller), rights, caller.Name());
}

Result<internal::Booking> KindrelServiceHandler::GetBooking(const std::string& booking_id, const Caller& caller) const {
  if (auto ok = CheckText(booking_id, "bookingId"); !ok) return std::unexpected(ok.error());
  return Storage->GetBooking(booking_id, Visibility(caller));
}

Result<storage::BookingWithCar> KindrelServiceHandler::GetBookingWithCar(const std::string& booking_id,
                                                                         const Caller& caller) const {
  if (auto ok = CheckText(booking_id, "bookingId"); !ok) return std::unexpected(ok.error());
  return Storage->GetBookingWithCar(booking_id, Visibility(caller));
}

// The handler takes the status first, the storage the user type first.
Result<std::vector<internal::Booking>> KindrelServiceHandler::GetBookingsByStatus(const std::string& status,
                                                                                  const std::string& user_type,
                                                                                  const std::string& user_id,
                                                                                  const Caller& caller) const {
  auto listing = GetBookingsByStatusHeld(status, user_type, user_id, caller);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->bookings);
}

Result<storage::HeldListing> KindrelServiceHandler::GetBookingsByStatusHeld(const std::string& status,
                                                                            const std::string& user_type,
                                                                            const std::string& user_id,
                                                                            const Caller& caller) const {
  for (const auto& [text, name] : {std::pair{&status, "status"}, {&user_type, "filterType"}, {&user_id, "Id"}}) {
    if (auto ok = CheckText(*text, name); !ok) return std::unexpected(ok.error());
  }
  // Only what the caller may see is read at all.
  if (caller.SeesEverything()) return Storage->FilterUserBookingsHeld(user_type, status, user_id);
  return Storage->FilterVisibleBookingsHeld(user_type, status, user_id, caller.Name());
}

Result<internal::Driver> KindrelServiceHandler::GetDriver(const std::string& driver_id) const {
  return Storage->GetDriver(driver_id);
}

std::vector<Result<internal::Car>> KindrelServiceHandler::GetDriverCars(
    const std::vector<std::string>& driver_ids) const {
  return Storage->GetDriverCars(driver_ids);
}

Result<internal::Passenger> KindrelServiceHandler::GetPassenger(const std::string& passenger_id) const {
  return Storage->GetPassenger(passenger_id);
}

Result<std::vector<internal::Driver>> KindrelServiceHandler::GetDriverJourneys(const internal::Feature& departure,
                                                                               int64_t departure_date) const {
  auto search = GetDriverJourneysBounded(departure, departure_date);
  if (!search) return std::unexpected(search.error());
  return std::move(search->drivers);
}

Result<storage::JourneySearch> KindrelServiceHandler::GetDriverJourneysBounded(const internal::Feature& departure,
                                                                               int64_t departure_date) const {
  return Storage->DriverJourneysUpTo(departure, departure_date, settings_.max_journeys_per_search);
}

Result<storage::SharedJourneySearch> KindrelServiceHandler::GetSharedDriverJourneys(const internal::Feature& departure,
                                                                                    int64_t departure_date) const {
  return Storage->SharedDriverJourneysUpTo(departure, departure_date, settings_.max_journeys_per_search);
}

}  // namespace kindrel::handler
