/*
 * Answers each storage call from its arguments alone. Where a call carries an identifier, Outcome
 * first turns its prefix into success or an error, and on success the Canned builders fill a
 * record around that identifier. Larger calls reuse smaller ones: CreateBooking looks up both
 * parties through GetPassenger and GetDriver, and UpdateBookingStatus goes through GetBooking.
 * Nothing is shared or written between calls, so they may come in any order, and a record can be
 * read without having been created.
 */
#include "fake_storage.hpp"

#include <string_view>

namespace kindrel::fuzz {

namespace {

// The match is on the prefix and is case-sensitive: "missing-7" gives NotFound, while "Missing"
// and the empty identifier succeed.
Result<void> Outcome(std::string_view id) {
  if (id.starts_with("missing")) return Fail(Error::NotFound("storage error: " + std::string(storage::kNoRows)));
  if (id.starts_with("dup")) return Fail(Error::AlreadyExists("insert failed: ERROR: duplicate key value"));
  if (id.starts_with("fail")) return Fail(Error::Unavailable("connection refused"));
  return {};
}

internal::User CannedUser(const std::string& id) {
  internal::User u;
  u.ID = id;
  u.Operator = "example.org";
  u.Alias = "alias <&>";
  u.FirstName = "Ann";
  u.Grade = 5;
  return u;
}

internal::Driver CannedDriver(const std::string& id) {
  internal::Driver d;
  // The quotes inside the address have to be escaped when it is written as JSON.
  d.Driver_departure_address = internal::NewPoint(48.85, 2.35, "Place \"A\"");
  d.Radius = 10;
  d.User = CannedUser(id);
  d.Preferences.Music = true;
  d.AvailabilitiesType = std::string(internal::kRegular);
  // Both kinds of availability are filled although the type says regular, so code reading either
  // list finds an entry.
  d.RegularAvailabilities = {{"MON", "9:00 AM", "5:00 PM"}};
  d.PunctualAvailabilities = {{1700000000, "9:00 AM", "10:00 AM"}};
  d.Car = {"Clio", "Renault"};
  return d;
}

internal::Booking CannedBooking(const std::string& id) {
  internal::Booking b;
  b.ID = id;
  // The parties' identifiers derive from the booking's: "b1" gives "passenger-b1" and "driver-b1".
  // They do not pass through Outcome, so building a booking cannot fail.
  b.Passenger = CannedUser("passenger-" + id);
  b.Driver = CannedUser("driver-" + id);
  b.PassengerPickupAddress = internal::NewPoint(48.85, 2.35, "from");
  b.PassengerDropAddress = internal::NewPoint(48.9, 2.4, "to");
  b.Status = "WAITING_CONFIRMATION";
  b.Pickup_date = 1700000000;
  b.Duration = 600;
  b.Distance = 7.5;
  return b;
}

}  // namespace

Result<storage::CreatedBooking> FakeStorage::CreateBooking(const internal::BookingRequest& booking,
                                                           const storage::BookingGuard& guard) const {
  // The first failure wins, in the order booking, passenger, driver, guard: booking "dup1" with
  // passenger "missing2" gives AlreadyExists.
  if (auto r = Outcome(booking.ID); !r) return std::unexpected(r.error());
  auto passenger = GetPassenger(booking.Passenger_id);
  if (!passenger) return std::unexpected(passenger.error());
  auto driver = GetDriver(booking.Driver_id);
  if (!driver) return std::unexpected(driver.error());
  // The same distance and duration as in CannedBooking.
  storage::CreatedBooking created{*passenger, *driver, 7.5, 600};
  // An empty guard allows everything; otherwise its error is passed on unchanged.
  if (guard)
    if (auto allowed = guard(created.Passenger, created.Driver); !allowed) return std::unexpected(allowed.error());
  return created;
}
Result<void> FakeStorage::CreateDriver(const internal::Driver& driver) const { return Outcome(driver.User.ID); }
Result<void> FakeStorage::CreatePassenger(const internal::Passenger& passenger) const {
  return Outcome(passenger.User.ID);
}

Result<std::vector<internal::Driver>> FakeStorage::DriverJourneys(const internal::Feature& departure_route,
                                                                  int64_t departure_date) const {
  // The departure address plays the identifier here, so an address starting "fail" makes the
  // search fail.
  if (auto r = Outcome(departure_route.Address()); !r) return std::unexpected(r.error());
  // Parity lets the input reach both an empty and a filled result: 1700000000 finds nobody,
  // 1700000001 finds two drivers.
  if (departure_date % 2 == 0) return std::vector<internal::Driver>{};
  return std::vector<internal::Driver>{CannedDriver("d1"), CannedDriver("d2")};
}

Result<std::vector<internal::Booking>> FakeStorage::FilterUserBookingsByStatus(const std::string&,
                                                                               const internal::BookingStatus&,
                                                                               const std::string& userID) const {
  // Only the user identifier counts. The requested status is ignored, so both bookings come back
  // as WAITING_CONFIRMATION.
  if (auto r = Outcome(userID); !r) return std::unexpected(r.error());
  return std::vector<internal::Booking>{CannedBooking("b1"), CannedBooking("b2")};
}

Result<std::vector<internal::Driver>> FakeStorage::GetAllDrivers(int64_t) const {
  return std::vector<internal::Driver>{CannedDriver("d1")};
}

Result<internal::Booking> FakeStorage::GetBooking(const std::string& id, const storage::BookingFilter& visible) const {
  if (auto r = Outcome(id); !r) return std::unexpected(r.error());
  auto booking = CannedBooking(id);
  // A hidden booking yields the very error of an absent one. Outcome("missing") always holds an
  // error, which makes calling error() on it valid.
  if (visible && !visible(booking)) return std::unexpected(Outcome("missing").error());
  return booking;
}

Result<internal::Driver> FakeStorage::GetDriver(const std::string& driverID) const {
  if (auto r = Outcome(driverID); !r) return std::unexpected(r.error());
  return CannedDriver(driverID);
}

Result<internal::Passenger> FakeStorage::GetPassenger(const std::string& passengerID) const {
  if (auto r = Outcome(passengerID); !r) return std::unexpected(r.error());
  internal::Passenger p;
  p.User = CannedUser(passengerID);
  p.Preferences.Smoking = true;
  return p;
}

Result<void> FakeStorage::UpdateBookingStatus(const std::string& id, const internal::BookingStatus&,
                                              const storage::BookingFilter& visible) const {
  // The lookup supplies the not-found and visibility errors. The new status is dropped, so a later
  // GetBooking still shows WAITING_CONFIRMATION.
  if (auto booking = GetBooking(id, visible); !booking) return std::unexpected(booking.error());
  return {};
}

}  // namespace kindrel::fuzz
