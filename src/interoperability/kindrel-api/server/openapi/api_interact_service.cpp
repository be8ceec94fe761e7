#include "interoperability/kindrel-api/server/openapi/api_interact_service.hpp"

#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"
#include "logging/logger.hpp"

namespace kindrel::openapi {

namespace {

BodyWriter BookingBody(Booking booking) {
  return [booking = std::move(booking)](json::Writer& w) { WriteBooking(w, booking); };
}

}  // namespace

ServiceResult InteractAPIService::GetBookings(const std::string&, const std::string& booking_id) const {
  auto booking = deps_.storage->GetBooking(booking_id);
  if (!booking)
    return FailureAnswer(booking.error(), {.internal_error = InternalServerError("GetBookings"), .not_found = kNoRelatedDataParameters});
  return {Response(200, BookingBody(BookingFromRecord(*booking))), std::nullopt};
}

ServiceResult InteractAPIService::PatchBookings(const std::string&, const std::string& booking_id,
                                                const BookingStatus& status, const std::string&) const {
  auto updated = deps_.storage->UpdateBookingStatus(booking_id, status);
  logging::StdoutLine(updated ? kNoErrorLine : std::string_view(updated.error().message()));
  if (updated) return {Response(200, TextBody(std::string(kSuccessfulOperation))), std::nullopt};
  return FailureAnswer(updated.error(), {.not_found = kNoRelatedDataParams});
}

ServiceResult InteractAPIService::PostBookings(const BookingRequest& r) const {
  internal::BookingRequest request;
  request.ID = r.Id;
  request.Passenger_id = r.PassengerId;
  request.Driver_id = r.DriverId;
  request.Status = r.Status;
  request.Operator = r.Operator;
  request.Pickup_date = r.PickupDate;
  request.Departure_address = internal::NewPoint(r.DepartureAddressLat, r.DepartureAddressLong, r.DepartureAddress);
  request.Destination_address =
      internal::NewPoint(r.DestinationAddressLat, r.DestinationAddressLong, r.DestinationAddress);

  const std::string failure = InternalServerError("PostBookings");
  if (auto created = deps_.storage->CreateBooking(request); !created) return FailureAnswer(created.error(), {.internal_error = failure});
  // From here on the booking is stored; a failure leaves it so.
  auto passenger = deps_.storage->GetPassenger(r.PassengerId);
  if (!passenger) return {Response(500), Error(failure)};
  auto driver = deps_.storage->GetDriver(r.DriverId);
  if (!driver) return {Response(500), Error(failure)};

  const internal::Feature& departure = *request.Departure_address;
  const internal::Feature& destination = *request.Destination_address;
  int64_t duration = deps_.handler->CalculateDurationBetweenFeatures(departure, destination).value_or(0);
  int64_t distance = deps_.handler->CalculateDistanceBetweenFeatures(departure, destination);

  Booking booking;
  booking.Id = r.Id;
  booking.Driver = UserFromRecord(driver->User);
  booking.Passenger = UserFromRecord(passenger->User);
  booking.PassengerPickupDate = r.PickupDate;
  booking.PassengerPickupLat = departure.Lat();
  booking.PassengerPickupLng = departure.Lon();
  booking.PassengerDropLat = destination.Lat();
  booking.PassengerDropLng = destination.Lon();
  booking.PassengerPickupAddress = r.DepartureAddress;
  booking.PassengerDropAddress = r.DestinationAddress;
  booking.Status = r.Status;
  booking.Duration = Low32(duration);
  booking.Distance = Low32(distance);
  booking.Price = FreePrice();
  booking.Car = CarFromRecord(driver->Car);
  return {Response(201, BookingBody(std::move(booking))), std::nullopt};
}

ServiceResult InteractAPIService::PostConnections(const PostConnectionsRequest&) const {
  return {Response(501), Error(std::string(kPostConnectionsNotImplemented))};
}

}  // namespace kindrel::openapi
