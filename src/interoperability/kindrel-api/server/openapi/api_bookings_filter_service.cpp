#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"

#include <memory>
#include <string>
#include <vector>

#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"

namespace kindrel::openapi {

ServiceResult BookingsFilterAPIService::FilterBookingsByStatus(const std::string& operator_name,
                                                               const std::string& status,
                                                               const std::string& filter_type, const std::string& id,
                                                               const events::ListingPage* page,
                                                               std::string* next_after) const {
  auto listing =
      deps_.handler->GetBookingsByStatusHeld(status, filter_type, id, handler::Caller::Operator(operator_name));
  if (!listing) return FailureAnswer(listing.error(), {.not_found = kNoRelatedDataParameters});
  std::vector<internal::Booking>* bookings = &listing->bookings;
  if (page) {
    auto next = events::TakePage(*bookings, *page);
    if (next && next_after) *next_after = std::move(*next);
  }
  // The drivers' cars are read together; the first booking, in the listing's order, whose driver
  // cannot be read fails the answer.
  std::vector<std::string> driver_ids;
  driver_ids.reserve(bookings->size());
  for (const auto& stored : *bookings) driver_ids.push_back(stored.Driver.ID);
  auto cars = deps_.storage->GetDriverCars(driver_ids);
  driver_ids = {};
  for (const auto& car : cars) {
    if (!car) return {Response(500), car.error()};
  }
  // Each booking is turned into its answer only as it is written, so the listing is held once; its
  // turn is given back after the bookings, once the answer is made.
  struct Listed {
    std::shared_ptr<void> turn;
    std::vector<internal::Booking> bookings;
    std::vector<Result<internal::Car>> cars;
  };
  auto listed = std::make_shared<const Listed>(Listed{std::move(listing->turn), std::move(*bookings), std::move(cars)});
  return {Response(200,
                   [listed](json::Writer& w) {
                     const size_t count = listed->bookings.size();
                     w.BeginArray();
                     for (size_t i = 0; i < count; ++i) {
                       Booking booking = BookingFromRecord(listed->bookings[i]);
                       booking.Car = CarFromRecord(*listed->cars[i]);
                       WriteBooking(w, booking);
                       if (i == 0) w.ReserveLikeFirst(count);
                     }
                     w.EndArray();
                   }),
          std::nullopt};
}

}  // namespace kindrel::openapi
