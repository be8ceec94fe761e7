#pragma once

// An in-memory Storage for fuzzing the HTTP request path without a database. Nothing is kept: each
// answer depends only on the identifier it is asked about, so every input behaves the same on replay.
//   identifiers starting "missing" are not found, "dup" are taken, "fail" meet a database error;
//   any other identifier is found with a canned record (a booking the caller may not see is not found).

#include "storage/storage.hpp"

namespace kindrel::fuzz {

class FakeStorage final : public storage::Storage {
 public:
  Result<storage::CreatedBooking> CreateBooking(const internal::BookingRequest& booking,
                                                const storage::BookingGuard& guard) const override;
  Result<void> CreateDriver(const internal::Driver& driver) const override;
  Result<void> CreatePassenger(const internal::Passenger& passenger) const override;
  Result<std::vector<internal::Driver>> DriverJourneys(const internal::Feature& departure_route,
                                                       int64_t departure_date) const override;
  Result<std::vector<internal::Booking>> FilterUserBookingsByStatus(const std::string& userType,
                                                                    const internal::BookingStatus& status,
                                                                    const std::string& userID) const override;
  Result<std::vector<internal::Driver>> GetAllDrivers(int64_t date) const override;
  Result<internal::Booking> GetBooking(const std::string& id, const storage::BookingFilter& visible) const override;
  Result<internal::Driver> GetDriver(const std::string& driverID) const override;
  Result<internal::Passenger> GetPassenger(const std::string& passengerID) const override;
  Result<void> UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                   const storage::BookingFilter& visible) const override;
};

}  // namespace kindrel::fuzz
