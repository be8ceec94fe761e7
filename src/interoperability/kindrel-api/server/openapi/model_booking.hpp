#pragma once

#include <cstdint>
#include <string>

#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_car.hpp"
#include "interoperability/kindrel-api/server/openapi/model_price.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "internal/records.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// A booking as the API returns it.
struct Booking {
  std::string Id;
  User Driver;
  User Passenger;
  int32_t PassengerPickupDate = 0;
  double PassengerPickupLat = 0;
  double PassengerPickupLng = 0;
  double PassengerDropLat = 0;
  double PassengerDropLng = 0;
  std::string PassengerPickupAddress;
  std::string PassengerDropAddress;
  BookingStatus Status;
  int32_t Duration = 0;
  int32_t Distance = 0;
  openapi::Price Price;
  openapi::Car Car;
};

void WriteBooking(json::Writer& w, const Booking& booking);

// A 64-bit number written into a 32-bit member keeps its low 32 bits, as a signed number.
int32_t Low32(int64_t value);
// The fraction is cut off toward zero; a value no integer can hold (never computed, but a stored row
// may carry anything) gives 0 rather than an undefined conversion.
int64_t WholeKilometres(double km);
// The record's texts are moved into the model (a caller that keeps its record passes a copy).
User UserFromRecord(internal::User user);
Car CarFromRecord(internal::Car car);
// A stored booking with the price "FREE" and an empty car.
Booking BookingFromRecord(internal::Booking booking);

}  // namespace kindrel::openapi
