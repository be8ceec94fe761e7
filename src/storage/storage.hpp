#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::storage {

// The text of a read that finds no row (its error's code is not found).
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// The only way the rest of the service reaches the drivers, passengers and bookings tables.
// Every operation may run concurrently with any other.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual Result<void> CreateBooking(const internal::BookingRequest& booking) const = 0;
  virtual Result<void> CreateDriver(const internal::Driver& driver) const = 0;
  virtual Result<void> CreatePassenger(const internal::Passenger& passenger) const = 0;
  virtual Result<std::vector<internal::Driver>> DriverJourneys(const internal::Feature& departure_route,
                                                               int64_t departure_date) const = 0;
  virtual Result<std::vector<internal::Booking>> FilterUserBookingsByStatus(const std::string& userType,
                                                                            const internal::BookingStatus& status,
                                                                            const std::string& userID) const = 0;
  virtual Result<std::vector<internal::Driver>> GetAllDrivers(int64_t date) const = 0;
  virtual Result<internal::Booking> GetBooking(const std::string& id) const = 0;
  virtual Result<internal::Driver> GetDriver(const std::string& driverID) const = 0;
  virtual Result<internal::Passenger> GetPassenger(const std::string& passengerID) const = 0;
  virtual Result<void> UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status) const = 0;

  // The car of each driver named, in the order given: what GetDriver of that ID would give, or its
  // error. This one reads them one by one; a storage that can read many at once does so.
  virtual std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driverIDs) const;
};

// "storage.db.type" "psql" opens PostgreSQL; anything else fails with "storage type %v is not supported".
Result<std::shared_ptr<const Storage>> NewStorage(std::shared_ptr<const config::Config> cfg);

}  // namespace kindrel::storage
