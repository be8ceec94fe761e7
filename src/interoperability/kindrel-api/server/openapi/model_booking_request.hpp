#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

// Passed on unchanged; no value set is checked.
using BookingStatus = std::string;

struct BookingRequest {
  std::string Id;
  std::string PassengerId;
  std::string DriverId;
  BookingStatus Status;
  std::string Operator;
  double DepartureAddressLat = 0;
  double DepartureAddressLong = 0;
  double DestinationAddressLat = 0;
  double DestinationAddressLong = 0;
  std::string DepartureAddress;
  std::string DestinationAddress;
  int32_t PickupDate = 0;
};

// Every member, in the order "id", "passengerId", "driverId", "status", "operator", the four
// coordinates, "pickup_date", "departure_address", "destination_address".
std::optional<RequiredError> AssertBookingRequestRequired(const BookingRequest& request);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::BookingRequest> {
  static const Table<openapi::BookingRequest>& table();
};
}  // namespace kindrel::json
