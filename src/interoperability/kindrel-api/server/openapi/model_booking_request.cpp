/*
 * Maps the JSON names of a booking request to its members and checks that each of them is filled.
 * The table drives the reading; the check works on the filled struct and stops at the first member
 * still at its zero value.
 */
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::BookingRequest>& Fields<openapi::BookingRequest>::table() {
  using R = openapi::BookingRequest;
  // Built once, on the first call, and shared by later ones; the language makes this
  // initialisation thread-safe, so callers may keep the reference.
  static const Table<R> table{
      Member("id", &R::Id),
      Member("passengerId", &R::PassengerId),
      Member("driverId", &R::DriverId),
      Member("status", &R::Status),
      Member("operator", &R::Operator),
      Member("departure_address_lat", &R::DepartureAddressLat),
      Member("departure_address_long", &R::DepartureAddressLong),
      Member("destination_address_lat", &R::DestinationAddressLat),
      Member("destination_address_long", &R::DestinationAddressLong),
      Member("departure_address", &R::DepartureAddress),
      Member("destination_address", &R::DestinationAddress),
      Member("pickup_date", &R::PickupDate),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

std::optional<RequiredError> AssertBookingRequestRequired(const BookingRequest& r) {
  // The order decides which name is reported: a request lacking both "driverId" and "status"
  // yields "driverId".
  if (IsZeroValue(r.Id)) return RequiredError{"id"};
  if (IsZeroValue(r.PassengerId)) return RequiredError{"passengerId"};
  if (IsZeroValue(r.DriverId)) return RequiredError{"driverId"};
  if (IsZeroValue(r.Status)) return RequiredError{"status"};
  if (IsZeroValue(r.Operator)) return RequiredError{"operator"};
  // The struct keeps no trace of whether a number was sent, so a coordinate left out and one sent
  // as 0 look the same here.
  if (IsZeroValue(r.DepartureAddressLat)) return RequiredError{"departure_address_lat"};
  if (IsZeroValue(r.DepartureAddressLong)) return RequiredError{"departure_address_long"};
  if (IsZeroValue(r.DestinationAddressLat)) return RequiredError{"destination_address_lat"};
  if (IsZeroValue(r.DestinationAddressLong)) return RequiredError{"destination_address_long"};
  if (IsZeroValue(r.PickupDate)) return RequiredError{"pickup_date"};
  if (IsZeroValue(r.DepartureAddress)) return RequiredError{"departure_address"};
  if (IsZeroValue(r.DestinationAddress)) return RequiredError{"destination_address"};
  return std::nullopt;
}

}  // namespace kindrel::openapi
