/*
 * Turns a held listing of stored bookings into wire messages away from the calling thread. The
 * caller gets a future at once, while a task on the server's listing pool asks the handler for the
 * cars of all drivers in one call. Cars and bookings are then paired by position, and a shared
 * promise carries the messages, or the first error other than a missing driver, to the future.
 */
#include "servers/grpc/server/booking_listing.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "logging/logger.hpp"
#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

using Converted = Result<std::vector<::BookingKindrel>>;

Converted ConvertAll(const handler::KindrelServiceHandler& handler, const std::vector<internal::Booking>& bookings) {
  std::vector<std::string> driver_ids;
  driver_ids.reserve(bookings.size());
  // One ID per booking, repeats included, so that cars[i] belongs to bookings[i]: drivers a, b, a
  // ask for three cars.
  for (const auto& booking : bookings) driver_ids.push_back(booking.Driver.ID);
  const auto cars = handler.GetDriverCars(driver_ids);

  std::vector<::BookingKindrel> converted;
  converted.reserve(bookings.size());
  for (size_t i = 0; i < bookings.size(); ++i) {
    const internal::Booking& booking = bookings[i];
    if (!cars[i]) {
      logging::Error(kErrorGettingDriver, cars[i].error().message());
      // A driver deleted since the booking was listed leaves the booking out; anything else is a fault.
      if (!cars[i].error().Is(ErrorCode::kNotFound)) return std::unexpected(cars[i].error());
      // With the second of three drivers gone, the first and third bookings are still sent, in
      // that order.
      continue;
    }
    converted.push_back(NewBookingMessage({
        .id = booking.ID,
        .status = booking.Status,
        .driver = booking.Driver,
        .passenger = booking.Passenger,
        .pickup_date = booking.Pickup_date,
        .departure = booking.PassengerPickupAddress,
        .destination = booking.PassengerDropAddress,
        .duration = booking.Duration,
        .distance = WholeKilometres(booking.Distance),
        .car = *cars[i],
    }));
  }
  return converted;
}

}  // namespace

std::future<Converted> convertInternalBookingsToProto(const KindrelServiceServerImpl& server,
                                                      storage::HeldListing listing) {
  // A promise cannot be copied; shared, it outlives this function inside the task.
  auto done = std::make_shared<std::promise<Converted>>();
  auto result = done->get_future();
  // Nothing to convert, so the future is ready at once and no worker is taken.
  if (listing.bookings.empty()) {
    done->set_value(std::vector<::BookingKindrel>{});
    return result;
  }
  // The task captures the handler's shared pointer and not the server, so it never touches
  // `server` after this function returns.
  server.ListingPool().Submit([handler = server.Handler, listing = std::move(listing), done]() {
    done->set_value(ConvertAll(*handler, listing.bookings));
  });
  return result;
}

}  // namespace kindrel::grpc_server
