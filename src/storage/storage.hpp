#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::storage {

// The text of a read that finds no row (its error's code is not found).
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// A listing with, when it is a large one, its turn among the large listings: the caller holds the
// turn until it has made its answer from the bookings, so that only a few large listings are in
// memory at once.
struct HeldListing {
  std::shared_ptr<void> turn;  // empty for a listing that needs none
  std::vector<internal::Booking> bookings;
};

// A booking with the car of its driver.
struct BookingWithCar {
  internal::Booking booking;
  internal::Car car;
};

// Which bookings a caller may see. A booking it may not see is treated exactly as one that is not
// stored. An empty filter sees every booking.
using BookingFilter = std::function<bool(const internal::Booking&)>;

// Asked while a booking is being created, once its passenger and driver have been read and before
// anything is kept; an error refuses the booking, and nothing stays written.
using BookingGuard = std::function<Result<void>(const internal::Passenger&, const internal::Driver&)>;

// Asked with a booking as it is stored just before its status changes; an error refuses the change,
// and nothing is written.
using StatusGuard = std::function<Result<void>(const internal::Booking&)>;

// The drivers a journey search found, up to the most asked for; `cut` when there were more.
struct JourneySearch {
  std::vector<internal::Driver> drivers;
  bool cut = false;
};
// The same journeys as drivers shared and never changed (a driver listed once per matching slot may
// be the same object each time), so that an answer is written from them with nothing copied.
struct SharedJourneySearch {
  std::vector<std::shared_ptr<const internal::Driver>> drivers;
  bool cut = false;
};

// What a creation stored beside the request: the users as read in the same transaction, and the
// distance and duration measured on the way in.
struct CreatedBooking {
  internal::Passenger Passenger;
  internal::Driver Driver;
  double Distance = 0;
  int64_t Duration = 0;
};

// The only way the rest of the service reaches the drivers, passengers and bookings tables.
// Every operation may run concurrently with any other.
class Storage {
 public:
  virtual ~Storage() = default;
  // Refuses a booking whose passenger or driver is not stored: the users are read, and the booking
  // kept, in one transaction. A booking whose ID is taken or whose user is missing is refused before
  // the routing server is asked for its duration.
  virtual Result<CreatedBooking> CreateBooking(const internal::BookingRequest& booking,
                                               const BookingGuard& guard = {}) const = 0;
  // The same, asking `before_routing` as well, with the users as stored, before the routing server
  // is asked: a booking that it refuses costs no route request. This one asks only `guard`, which
  // refuses the same bookings later; a storage that reads the users first asks both.
  virtual Result<CreatedBooking> CreateBookingChecked(const internal::BookingRequest& booking,
                                                      const BookingGuard& before_routing,
                                                      const BookingGuard& guard) const {
    (void)before_routing;
    return CreateBooking(booking, guard);
  }
  // Create, or replace the stored record of the same ID when it was published by the same
  // operator; a record of another operator is kept and the write fails with already exists.
  virtual Result<void> CreateDriver(const internal::Driver& driver) const = 0;
  virtual Result<void> CreatePassenger(const internal::Passenger& passenger) const = 0;
  virtual Result<std::vector<internal::Driver>> DriverJourneys(const internal::Feature& departure_route,
                                                               int64_t departure_date) const = 0;
  virtual Result<std::vector<internal::Booking>> FilterUserBookingsByStatus(const std::string& userType,
                                                                            const internal::BookingStatus& status,
                                                                            const std::string& userID) const = 0;
  virtual Result<std::vector<internal::Driver>> GetAllDrivers(int64_t date) const = 0;
  // DriverJourneys keeping at most `most` journeys, the first ones in the search's order; a search
  // that fails on the stored rows still fails. This one searches, then drops the rest; a storage that
  // can do without keeping them does.
  virtual Result<JourneySearch> DriverJourneysUpTo(const internal::Feature& departure_route, int64_t departure_date,
                                                   size_t most) const;
  // DriverJourneysUpTo with the drivers shared. This one shares copies of its answer; a storage that
  // keeps its drivers shares those.
  virtual Result<SharedJourneySearch> SharedDriverJourneysUpTo(const internal::Feature& departure_route,
                                                               int64_t departure_date, size_t most) const;
  // The number of drivers that `operator_name` has published, and whether `driverID` is one of them.
  // This one counts none; a storage that keeps drivers counts them.
  struct OperatorDrivers {
    uint64_t count = 0;
    bool includes = false;
  };
  virtual Result<OperatorDrivers> CountOperatorDrivers(const std::string& operator_name,
                                                       const std::string& driverID) const {
    (void)operator_name;
    (void)driverID;
    return OperatorDrivers{};
  }
  virtual Result<internal::Booking> GetBooking(const std::string& id, const BookingFilter& visible = {}) const = 0;
  virtual Result<internal::Driver> GetDriver(const std::string& driverID) const = 0;
  virtual Result<internal::Passenger> GetPassenger(const std::string& passengerID) const = 0;
  virtual Result<void> UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                           const BookingFilter& visible = {}) const = 0;
  // The same, made by the operator named (empty: the operator's own door), whom the events of the
  // change leave out. This one makes the change as UpdateBookingStatus does.
  virtual Result<void> UpdateBookingStatusBy(const std::string& id, const internal::BookingStatus& status,
                                             const BookingFilter& visible, const std::string& changed_by) const {
    (void)changed_by;
    return UpdateBookingStatus(id, status, visible);
  }

  // UpdateBookingStatus, writing the new status only when `guard` allows it for the booking as it is
  // stored when it is written. This one asks the guard while it reads the booking; a storage that can
  // make the write depend on the status it read does so, so that no change comes between.
  // `changed_by` as for UpdateBookingStatusBy.
  virtual Result<void> ChangeBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                           const BookingFilter& visible, const StatusGuard& guard,
                                           const std::string& changed_by = {}) const;

  // The car of each driver named, in the order given: what GetDriver of that ID would give, or its
  // error. This one reads them one by one; a storage that can read many at once does so.
  virtual std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driverIDs) const;
  // GetBooking with the car of the booking's driver, as GetDriver gives it. This one reads the driver
  // again; a storage that has read it already for the booking uses that.
  virtual Result<BookingWithCar> GetBookingWithCar(const std::string& id, const BookingFilter& visible = {}) const;
  // FilterUserBookingsByStatus, with the listing's turn for the caller to hold. This one needs none.
  virtual Result<HeldListing> FilterUserBookingsHeld(const std::string& userType, const internal::BookingStatus& status,
                                                     const std::string& userID) const;
  // The same, keeping only the bookings that the operator `seen_by` may see: those it made and those
  // of its passengers and drivers. This one leaves out the others once it has read them; a storage
  // that can read only those does, so that a listing of another operator's user costs nothing.
  virtual Result<HeldListing> FilterVisibleBookingsHeld(const std::string& userType,
                                                        const internal::BookingStatus& status,
                                                        const std::string& userID, const std::string& seen_by) const;
  // Whether the database answers now: one trivial statement through the pool. A store with no
  // database behind it is always reachable.
  virtual Result<void> Ping() const { return {}; }
};

}  // namespace kindrel::storage
