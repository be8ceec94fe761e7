/*
 * Carries out the booking operations through the shared handler and turns its records into API
 * answers. The operator goes along as the caller: for reads and updates it is an argument, for
 * creation it comes from the booking request itself. Failures pass through FailureAnswer with the
 * texts of the operation concerned. On success the body is a function that runs later, when the
 * response is encoded.
 */
#include "interoperability/kindrel-api/server/openapi/api_interact_service.hpp"

#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"
#include "logging/logger.hpp"

namespace kindrel::openapi {

namespace {

// The lambda owns the booking, since it is called after the service method has returned and its
// locals are gone.
BodyWriter BookingBody(Booking booking) {
  return [booking = std::move(booking)](json::Writer& w) { WriteBooking(w, booking); };
}

}  // namespace

ServiceResult InteractAPIService::GetBookings(const std::string& operator_name, const std::string& booking_id) const {
  auto booking = deps_.handler->GetBooking(booking_id, handler::Caller::Operator(operator_name));
  if (!booking)
    return FailureAnswer(booking.error(),
                         {.internal_error = InternalServerError("GetBookings"), .not_found = kNoRelatedDataParameters});
  // The record is not needed again, so it is moved and the conversion can take its strings without
  // copying them.
  return {Response(200, BookingBody(BookingFromRecord(std::move(*booking)))), std::nullopt};
}

ServiceResult InteractAPIService::PatchBookings(const std::string& operator_name, const std::string& booking_id,
                                                const BookingStatus& status, const std::string&) const {
  auto updated = deps_.handler->UpdateBooking(booking_id, status, handler::Caller::Operator(operator_name));
  // Written before the branch, so that success and failure both leave a line.
  logging::StdoutLine(updated ? kNoErrorLine : std::string_view(updated.error().message()));
  if (updated) return {Response(200, TextBody(std::string(kSuccessfulOperation))), std::nullopt};
  return FailureAnswer(updated.error(), {.not_found = kNoRelatedDataParams});
}

ServiceResult InteractAPIService::PostBookings(const BookingRequest& r,
                                               const std::function<bool()>& client_gone) const {
  internal::BookingRequest request;
  request.ID = r.Id;
  request.Passenger_id = r.PassengerId;
  request.Driver_id = r.DriverId;
  request.Status = r.Status;
  request.Operator = r.Operator;
  request.Pickup_date = r.PickupDate;
  // Latitude comes before longitude in NewPoint, and the address text goes with the point.
  request.Departure_address = internal::NewPoint(r.DepartureAddressLat, r.DepartureAddressLong, r.DepartureAddress);
  request.Destination_address =
      internal::NewPoint(r.DestinationAddressLat, r.DestinationAddressLong, r.DestinationAddress);

  // The request is not moved from, because its two points are read again for the answer.
  auto created = deps_.handler->CreateBooking(request, handler::Caller::Operator(r.Operator), client_gone);
  if (!created) return FailureAnswer(created.error(), {.internal_error = InternalServerError("PostBookings")});
  // Both points must be set by now, as they are dereferenced without a test.
  const internal::Feature& departure = *request.Departure_address;
  const internal::Feature& destination = *request.Destination_address;
  const internal::Passenger& passenger = created->Passenger;
  const internal::Driver& driver = created->Driver;

  Booking booking;
  booking.Id = r.Id;
  booking.Driver = UserFromRecord(driver.User);
  booking.Passenger = UserFromRecord(passenger.User);
  booking.PassengerPickupDate = r.PickupDate;
  booking.PassengerPickupLat = departure.Lat();
  booking.PassengerPickupLng = departure.Lon();
  booking.PassengerDropLat = destination.Lat();
  booking.PassengerDropLng = destination.Lon();
  booking.PassengerPickupAddress = r.DepartureAddress;
  booking.PassengerDropAddress = r.DestinationAddress;
  booking.Status = r.Status;
  // The figures stored with the booking, so the answer matches every later read.
  booking.Duration = Low32(created->Duration);
  // The fraction is dropped before narrowing, so 12.9 km is answered as 12. BookingFromRecord
  // takes the same two steps, and the two must stay alike.
  booking.Distance = Low32(WholeKilometres(created->Distance));
  booking.Price = FreePrice();
  booking.Car = CarFromRecord(driver.Car);
  return {Response(201, BookingBody(std::move(booking))), std::nullopt};
}

ServiceResult InteractAPIService::PostConnections(const PostConnectionsRequest&) const {
  // The error sends WriteResult to the error handler, and the default one takes the 501 from this
  // response and the text from the error.
  return {Response(501), Error::Internal(std::string(kPostConnectionsNotImplemented))};
}

}  // namespace kindrel::openapi
