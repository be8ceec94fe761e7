#include "servers/grpc/server/booking_listing.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "logging/logger.hpp"
#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

struct Listing {
  std::shared_ptr<const handler::KindrelServiceHandler> handler;
  WorkerPool* pool = nullptr;  // outlives every job it runs
  std::vector<internal::Booking> bookings;
  std::atomic<size_t> next{0};

  std::mutex mu;
  std::vector<::BookingKindrel> converted;
  std::optional<Error> failure;
  size_t finished = 0;
  std::promise<Result<std::vector<::BookingKindrel>>> done;
};

void ConvertOne(const Listing& listing, const internal::Booking& booking, std::optional<::BookingKindrel>& converted,
                std::optional<Error>& failure) {
  auto driver = listing.handler->GetDriver(booking.Driver.ID);
  if (!driver) {
    logging::Error(kErrorGettingDriver, driver.error().message());
    // A driver deleted since the booking was listed leaves the booking out; anything else is a fault.
    if (!driver.error().Is(ErrorCode::kNotFound)) failure = driver.error();
    return;
  }
  converted = NewBookingMessage({
      .id = booking.ID,
      .status = booking.Status,
      .driver = driver->User,
      .passenger = booking.Passenger,
      .pickup_date = booking.Pickup_date,
      .departure = booking.PassengerPickupAddress,
      .destination = booking.PassengerDropAddress,
      .duration = booking.Duration,
      .distance = WholeKilometres(booking.Distance),
      .car = driver->Car,
  });
}

// Converts the next booking not yet taken, then hands its slot on to the next one, so a listing
// never holds more workers than it started with and listings take turns on the shared pool.
void RunConversion(std::shared_ptr<Listing> listing) {
  const size_t index = listing->next.fetch_add(1);
  if (index >= listing->bookings.size()) return;

  std::optional<::BookingKindrel> converted;
  std::optional<Error> failure;
  ConvertOne(*listing, listing->bookings[index], converted, failure);

  bool last = false;
  {
    std::lock_guard lock(listing->mu);
    if (converted) listing->converted.push_back(std::move(*converted));
    if (failure && !listing->failure) listing->failure = std::move(failure);
    last = ++listing->finished == listing->bookings.size();
    if (last) {
      if (listing->failure) {
        listing->done.set_value(std::unexpected(*listing->failure));
      } else {
        listing->done.set_value(std::move(listing->converted));
      }
    }
  }
  if (!last && listing->next.load() < listing->bookings.size()) {
    WorkerPool* pool = listing->pool;
    pool->Submit([listing = std::move(listing)]() mutable { RunConversion(std::move(listing)); });
  }
}

}  // namespace

std::future<Result<std::vector<::BookingKindrel>>> convertInternalBookingsToProto(
    const KindrelServiceServerImpl& server, std::vector<internal::Booking> bookings, size_t task_limit) {
  auto listing = std::make_shared<Listing>();
  listing->handler = server.Handler;
  listing->pool = &server.ListingPool();
  listing->bookings = std::move(bookings);
  auto result = listing->done.get_future();
  if (listing->bookings.empty()) {
    listing->done.set_value(std::vector<::BookingKindrel>{});
    return result;
  }
  const size_t starters = std::min(std::max<size_t>(task_limit, 1), listing->bookings.size());
  for (size_t i = 0; i < starters; ++i) {
    listing->pool->Submit([listing]() mutable { RunConversion(std::move(listing)); });
  }
  return result;
}

}  // namespace kindrel::grpc_server
