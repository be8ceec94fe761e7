// Creating, updating and reading bookings.
#include <string>
#include <utility>

#include "servers/grpc/server/booking_status.hpp"
#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

using handler::ClientGone;

// Copies the checked request into an internal record, has the handler create the booking, then
// answers from two sources: id, status, date and addresses come from the record sent, while both
// users, the car, duration and distance come from what the handler returned. A null context is
// accepted and means that no check for a departed client is set up.
Result<::CreateBookingKindrelResponse> KindrelServiceServerImpl::CreateBooking(
    const ::CreateBookingKindrelRequest& request, const ::grpc::ServerContext* context) const {
  const ::BookingKindrelRequest& booking = request.booking();
  // The status is not checked: every number has a text.
  if (booking.driverid().empty() || booking.passengerid().empty() || booking.id().empty()) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  // An address counts as given once its message is present, even with nothing filled in. An absent
  // pickup date reads as 0 seconds, so 0 stands for missing and a real date of exactly 0 is
  // refused too.
  if (!booking.has_departure_address() || !booking.has_destination_address() || booking.pickup_date().seconds() == 0) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }

  internal::BookingRequest stored;
  stored.ID = booking.id();
  stored.Passenger_id = booking.passengerid();
  stored.Driver_id = booking.driverid();
  stored.Status = BookingStatusText(booking.status());
  stored.Departure_address = FeatureFromProto(booking.departure_address());
  stored.Destination_address = FeatureFromProto(booking.destination_address());
  // Only whole seconds are kept: a pickup at 1700000000 s and 900000000 ns is stored as
  // 1700000000.
  stored.Pickup_date = booking.pickup_date().seconds();

  // Nothing is kept for a client that has gone by the time the booking would be.
  ClientGone client_gone;
  // The lambda holds the pointer and not a copy, so it may be called only while the call's context
  // is alive.
  if (context != nullptr) client_gone = [context] { return CallEnded(*context); };
  auto created = Handler->CreateBooking(stored, handler::Caller::Internal(), client_gone);
  if (!created) return std::unexpected(Translate(created.error(), {.already_exists = kIdAlreadyUsed}));
  // Both references point into created, which has to stay in place until the response is built.
  const auto& passenger = created->Passenger;
  const auto& driver = created->Driver;

  ::CreateBookingKindrelResponse response;
  *response.mutable_booking() = NewBookingMessage({
      .id = stored.ID,
      .status = stored.Status,
      .driver = driver.User,
      .passenger = passenger.User,
      .pickup_date = stored.Pickup_date,
      .departure = stored.Departure_address,
      .destination = stored.Destination_address,
      // The figures stored with the booking, so the answer matches every later read.
      .duration = created->Duration,
      .distance = WholeKilometres(created->Distance),
      .car = driver.Car,
  });
  return response;
}

Result<::UpdateBookingKindrelResponse> KindrelServiceServerImpl::UpdateBooking(
    const ::UpdateBookingKindrelRequest& request) const {
  if (request.booking_id().empty()) return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  // The request's message field is not used.
  if (auto updated = Handler->UpdateBooking(request.booking_id(), BookingStatusText(request.status())); !updated) {
    return std::unexpected(Translate(updated.error(), {.not_found = kInvalidId}));
  }
  ::UpdateBookingKindrelResponse response;
  // Failures have already left as errors, so an answer that is returned at all carries true.
  response.set_success(true);
  return response;
}

// One handler read supplies the whole answer. The status is already text in the booking read, so
// it does not go through BookingStatusText as it does in CreateBooking.
Result<::GetBookingKindrelResponse> KindrelServiceServerImpl::GetBooking(
    const ::GetBookingKindrelRequest& request) const {
  if (request.booking_id().empty()) return Fail(Error::InvalidArgument(std::string(kEmptyBookingId)));
  // The car comes from the driver's own record, read with the booking.
  auto read = Handler->GetBookingWithCar(request.booking_id());
  if (!read) return std::unexpected(Translate(read.error(), {.not_found = kInvalidId}));
  // Points into read, which must stay alive and unmoved until the message is built.
  const internal::Booking* booking = &read->booking;

  ::GetBookingKindrelResponse response;
  *response.mutable_booking() = NewBookingMessage({
      .id = booking->ID,
      .status = booking->Status,
      .driver = booking->Driver,
      .passenger = booking->Passenger,
      .pickup_date = booking->Pickup_date,
      .departure = booking->PassengerPickupAddress,
      .destination = booking->PassengerDropAddress,
      .duration = booking->Duration,
      .distance = WholeKilometres(booking->Distance),
      .car = read->car,
  });
  return response;
}

}  // namespace kindrel::grpc_server
