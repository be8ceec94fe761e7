/*
 * Converts stored bookings, users and cars to their API forms and writes a booking as JSON. The
 * conversions take records by value and move the strings out, so a caller can give up its record
 * or pass a copy. Wide integers are narrowed by Low32, and distances first lose their fraction in
 * WholeKilometres.
 */
#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"

#include <cmath>
#include <utility>

namespace kindrel::openapi {

void WriteBooking(json::Writer& w, const Booking& b) {
  w.BeginObject();
  w.Key("id").String(b.Id);
  w.Key("driver");
  WriteUser(w, b.Driver);
  w.Key("passenger");
  WriteUser(w, b.Passenger);
  w.Key("passengerPickupDate").Int(b.PassengerPickupDate);
  w.Key("passengerPickupLat").Double(b.PassengerPickupLat);
  w.Key("passengerPickupLng").Double(b.PassengerPickupLng);
  w.Key("passengerDropLat").Double(b.PassengerDropLat);
  w.Key("passengerDropLng").Double(b.PassengerDropLng);
  w.StringIfNotEmpty("passengerPickupAddress", b.PassengerPickupAddress);
  w.StringIfNotEmpty("passengerDropAddress", b.PassengerDropAddress);
  w.Key("status").String(b.Status);
  w.IntIfNotZero("duration", b.Duration);
  // A distance of zero is left out, so a trip of 0.8 km, cut to 0, has no such member.
  w.IntIfNotZero("distance", b.Distance);
  w.Key("price");
  WritePrice(w, b.Price);
  w.Key("car");
  WriteCar(w, b.Car);
  w.EndObject();
}

int64_t WholeKilometres(double km) {
  // Converting a double that int64_t cannot hold is undefined, so NaN, infinities and magnitudes
  // from 9.2e18, just under 2^63, give 0. Other values are cut toward zero: 7.9 becomes 7.
  if (!std::isfinite(km) || std::abs(km) >= 9.2e18) return 0;
  return static_cast<int64_t>(km);
}

// Wraps instead of clamping: 4294967301 gives 5, and 2147483648 gives -2147483648.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

User UserFromRecord(internal::User u) {
  // The values are matched to User's members by position, so a change in their order must be
  // repeated here.
  return User{std::move(u.ID),        std::move(u.Operator), std::move(u.Alias),
              std::move(u.FirstName), std::move(u.LastName), Low32(u.Grade),
              std::move(u.Picture),   std::move(u.Gender),   u.VerifiedIdentity};
}

Car CarFromRecord(internal::Car car) { return Car{std::move(car.Model), std::move(car.Brand)}; }

Booking BookingFromRecord(internal::Booking b) {
  Booking out;
  out.Id = std::move(b.ID);
  out.Driver = UserFromRecord(std::move(b.Driver));
  out.Passenger = UserFromRecord(std::move(b.Passenger));
  out.PassengerPickupDate = Low32(b.Pickup_date);
  // Without a pickup point the coordinates and address keep their defaults; the drop point below
  // is treated the same way.
  if (b.PassengerPickupAddress) {
    out.PassengerPickupLat = b.PassengerPickupAddress->Lat();
    out.PassengerPickupLng = b.PassengerPickupAddress->Lon();
    out.PassengerPickupAddress = b.PassengerPickupAddress->Address();
  }
  if (b.PassengerDropAddress) {
    out.PassengerDropLat = b.PassengerDropAddress->Lat();
    out.PassengerDropLng = b.PassengerDropAddress->Lon();
    out.PassengerDropAddress = b.PassengerDropAddress->Address();
  }
  out.Status = std::move(b.Status);
  out.Duration = Low32(b.Duration);
  out.Distance = Low32(WholeKilometres(b.Distance));
  out.Price = FreePrice();
  // Car is not filled from the record and keeps its default value.
  return out;
}

}  // namespace kindrel::openapi
