#include "handler/booking_status_rights.hpp"

#include <algorithm>
#include <string>

namespace kindrel::handler {

bool IsBookingStatus(std::string_view status) {
  return std::find(kBookingStatuses.begin(), kBookingStatuses.end(), status) != kBookingStatuses.end();
}

bool IsFinalBookingStatus(std::string_view status) { return status == "CANCELLED" || status == "VALIDATED"; }

Result<void> CheckBookingStatus(std::string_view status) {
  if (!IsBookingStatus(status)) return Fail(Error::InvalidArgument(std::string(kUnknownBookingStatus)));
  return {};
}

Result<void> MayGiveStatus(const Caller& caller, const internal::Booking& booking, std::string_view wanted) {
  const bool passenger_side = caller.SeesEverything() || caller.Owns(booking.Passenger);
  const bool driver_side = caller.SeesEverything() || caller.Owns(booking.Driver);
  if (!passenger_side && !driver_side) return Fail(Error::NotAllowed(std::string(kOnlyParties)));
  if (booking.Status == wanted) return {};
  if (IsFinalBookingStatus(booking.Status)) {
    return Fail(Error::InvalidArgument(std::string(kFinalStatusPrefix) + booking.Status +
                                       std::string(kFinalStatusMiddle) + booking.Status));
  }
  // The driver's side accepts the booking, or hands it to the passenger's side to accept; the
  // passenger's side hands it to the driver's. Either side may cancel, start over, report the
  // ride done or validate it.
  if ((wanted == "CONFIRMED" || wanted == "WAITING_PASSENGER_CONFIRMATION") && !driver_side)
    return Fail(Error::NotAllowed(std::string(kOnlyDriverSide)));
  if (wanted == "WAITING_DRIVER_CONFIRMATION" && !passenger_side)
    return Fail(Error::NotAllowed(std::string(kOnlyPassengerSide)));
  return {};
}

}  // namespace kindrel::handler
