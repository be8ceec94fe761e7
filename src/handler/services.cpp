#include <string>
#include <utility>
#include <vector>

#include "handler/handler.hpp"

// The handler's operations are thin: records that come through the gRPC front door are stamped with
// its operator, everything else goes to the storage as it is and its errors come back unchanged.

namespace kindrel::handler {

Result<void> KindrelServiceHandler::SetDriverAvailabilities(internal::Driver driver) const {
  driver.User.Operator = std::string(internal::kInternalGrpcOperator);
  return Storage->CreateDriver(driver);
}

Result<void> KindrelServiceHandler::SetPassengerTrip(internal::Passenger passenger) const {
  passenger.User.Operator = std::string(internal::kInternalGrpcOperator);
  return Storage->CreatePassenger(passenger);
}

// The booking stays stored when reading its passenger or driver back fails: nothing is undone.
Result<std::pair<internal::Passenger, internal::Driver>> KindrelServiceHandler::CreateBooking(
    internal::BookingRequest request) const {
  request.Operator = std::string(internal::kInternalGrpcOperator);
  if (auto created = Storage->CreateBooking(request); !created) return std::unexpected(created.error());
  auto passenger = Storage->GetPassenger(request.Passenger_id);
  if (!passenger) return std::unexpected(passenger.error());
  auto driver = Storage->GetDriver(request.Driver_id);
  if (!driver) return std::unexpected(driver.error());
  return std::pair{std::move(*passenger), std::move(*driver)};
}

Result<void> KindrelServiceHandler::UpdateBooking(const std::string& booking_id,
                                                  const internal::BookingStatus& status) const {
  return Storage->UpdateBookingStatus(booking_id, status);
}

Result<internal::Booking> KindrelServiceHandler::GetBooking(const std::string& booking_id) const {
  return Storage->GetBooking(booking_id);
}

// The handler takes the status first, the storage the user type first.
Result<std::vector<internal::Booking>> KindrelServiceHandler::GetBookingsByStatus(const std::string& status,
                                                                                const std::string& user_type,
                                                                                const std::string& user_id) const {
  return Storage->FilterUserBookingsByStatus(user_type, status, user_id);
}

Result<internal::Driver> KindrelServiceHandler::GetDriver(const std::string& driver_id) const {
  return Storage->GetDriver(driver_id);
}

std::vector<Result<internal::Car>> KindrelServiceHandler::GetDriverCars(const std::vector<std::string>& driver_ids) const {
  return Storage->GetDriverCars(driver_ids);
}

Result<internal::Passenger> KindrelServiceHandler::GetPassenger(const std::string& passenger_id) const {
  return Storage->GetPassenger(passenger_id);
}

Result<std::vector<internal::Driver>> KindrelServiceHandler::GetDriverJourneys(const internal::Feature& departure,
                                                                             int64_t departure_date) const {
  return Storage->DriverJourneys(departure, departure_date);
}

}  // namespace kindrel::handler
