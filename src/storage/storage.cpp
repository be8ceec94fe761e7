/*
 * Gives the Storage operations that have a default their bodies, built on the ones each storage
 * must supply, and opens the storage that the settings name. The defaults call one another through
 * virtual methods, so an override also serves those built on it: SharedDriverJourneysUpTo goes
 * through DriverJourneysUpTo to DriverJourneys, and FilterVisibleBookingsHeld through
 * FilterUserBookingsHeld. They keep no state between calls, and nothing here ties two reads of one
 * operation into a transaction.
 */
#include "storage/storage.hpp"

#include <algorithm>
#include <optional>

#include "storage/postgresql/postgresql.hpp"
#include "storage/settings.hpp"

namespace kindrel::storage {

// Entry i answers driverIDs[i]. A failed read fills its own place and the loop goes on, so the
// answer has as many entries as there are IDs; a repeated ID is read again.
std::vector<Result<internal::Car>> Storage::GetDriverCars(const std::vector<std::string>& driverIDs) const {
  std::vector<Result<internal::Car>> cars;
  cars.reserve(driverIDs.size());
  for (const std::string& id : driverIDs) {
    auto driver = GetDriver(id);
    if (driver) cars.emplace_back(std::move(driver->Car));
    else cars.emplace_back(std::unexpected(driver.error()));
  }
  return cars;
}

// The filter applies to the booking alone. A driver that cannot be read fails the whole call, even
// though the booking was found.
Result<BookingWithCar> Storage::GetBookingWithCar(const std::string& id, const BookingFilter& visible) const {
  auto booking = GetBooking(id, visible);
  if (!booking) return std::unexpected(booking.error());
  auto driver = GetDriver(booking->Driver.ID);
  if (!driver) return std::unexpected(driver.error());
  return BookingWithCar{std::move(*booking), std::move(driver->Car)};
}

Result<HeldListing> Storage::FilterUserBookingsHeld(const std::string& userType, const internal::BookingStatus& status,
                                                    const std::string& userID) const {
  auto bookings = FilterUserBookingsByStatus(userType, status, userID);
  if (!bookings) return std::unexpected(bookings.error());
  return HeldListing{nullptr, std::move(*bookings)};
}

Result<HeldListing> Storage::FilterVisibleBookingsHeld(const std::string& userType,
                                                       const internal::BookingStatus& status, const std::string& userID,
                                                       const std::string& seen_by) const {
  auto listing = FilterUserBookingsHeld(userType, status, userID);
  if (!listing) return listing;
  // One match among the three operators keeps a booking: made by A for a passenger of B with a
  // driver of C, it stays for A, B and C and goes for D.
  std::erase_if(listing->bookings, [&](const internal::Booking& b) {
    return b.Operator != seen_by && b.Passenger.Operator != seen_by && b.Driver.Operator != seen_by;
  });
  return listing;
}

Result<void> Storage::ChangeBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                          const BookingFilter& visible, const StatusGuard& guard,
                                          const std::string& changed_by) const {
  if (!guard) return UpdateBookingStatusBy(id, status, visible, changed_by);
  // A filter can only answer yes or no, and a no reads as a booking that is not stored. The
  // guard's own error is therefore carried out through this variable.
  std::optional<Error> refused;
  auto allowed = [&](const internal::Booking& booking) {
    // Visibility comes first, so the guard is never asked about a booking the caller may not see,
    // and its error cannot reveal one.
    if (visible && !visible(booking)) return false;
    if (auto ok = guard(booking); !ok) {
      refused = ok.error();
      return false;
    }
    return true;
  };
  auto changed = UpdateBookingStatusBy(id, status, allowed, changed_by);
  // Looked at before `changed`, which after a refusal holds only the error for a booking that was
  // filtered out.
  if (refused) return std::unexpected(*refused);
  return changed;
}

Result<JourneySearch> Storage::DriverJourneysUpTo(const internal::Feature& departure_route, int64_t departure_date,
                                                  size_t most) const {
  auto drivers = DriverJourneys(departure_route, departure_date);
  if (!drivers) return std::unexpected(drivers.error());
  JourneySearch search;
  // Must be worked out before the resize, which loses the full count. With `most` 3, five drivers
  // give three and a cut; exactly three give no cut.
  search.cut = drivers->size() > most;
  if (search.cut) drivers->resize(most);
  search.drivers = std::move(*drivers);
  return search;
}

Result<SharedJourneySearch> Storage::SharedDriverJourneysUpTo(const internal::Feature& departure_route,
                                                              int64_t departure_date, size_t most) const {
  auto search = DriverJourneysUpTo(departure_route, departure_date, most);
  if (!search) return std::unexpected(search.error());
  SharedJourneySearch shared;
  shared.cut = search->cut;
  shared.drivers.reserve(search->drivers.size());
  // Each driver is moved into its shared object, not copied; `search` is not used afterwards.
  for (auto& driver : search->drivers)
    shared.drivers.push_back(std::make_shared<const internal::Driver>(std::move(driver)));
  return shared;
}

StorageSettings ReadStorageSettings(const config::Config& cfg) {
  return {.type = cfg.GetString("storage.db.type"), .psql = postgresql::ReadPostgresqlSettings(cfg)};
}

// The match is exact, so "PSQL" is refused, and this happens before anything is opened.
Result<std::shared_ptr<const Storage>> NewStorage(const StorageSettings& settings) {
  if (settings.type != "psql")
    return Fail(Error::InvalidArgument("storage type " + settings.type + " is not supported"));
  auto storage = postgresql::NewPostgresqlStorage(settings.psql);
  if (!storage) return std::unexpected(storage.error());
  return std::shared_ptr<const Storage>(std::move(*storage));
}

}  // namespace kindrel::storage
