#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"

#include <vector>

#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"

namespace kindrel::openapi {

ServiceResult BookingsFilterAPIService::FilterBookingsByStatus(const std::string& operator_name,
                                                               const std::string& status,
                                                               const std::string& filter_type,
                                                               const std::string& id) const {
  auto bookings = deps_.handler->GetBookingsByStatus(status, filter_type, id, handler::Caller::Operator(operator_name));
  if (!bookings) return FailureAnswer(bookings.error(), {.not_found = kNoRelatedDataParameters});
  std::vector<Booking> out;
  out.reserve(bookings->size());
  for (const auto& stored : *bookings) {
    auto driver = deps_.storage->GetDriver(stored.Driver.ID);
    if (!driver) return {Response(500), driver.error()};
    Booking booking = BookingFromRecord(stored);
    booking.Car = CarFromRecord(driver->Car);
    out.push_back(std::move(booking));
  }
  return {Response(200,
                   [out = std::move(out)](json::Writer& w) {
                     w.BeginArray();
                     for (const auto& b : out) WriteBooking(w, b);
                     w.EndArray();
                   }),
          std::nullopt};
}

}  // namespace kindrel::openapi
