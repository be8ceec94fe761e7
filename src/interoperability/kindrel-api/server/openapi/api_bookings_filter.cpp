/*
 * Serves the booking listing over HTTP: the route's handler authorizes the request, reads the
 * filters and optional page from the query, calls the service and writes its result. The handler
 * itself keeps no state between requests.
 */
#include "interoperability/kindrel-api/server/openapi/api_bookings_filter.hpp"

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

BookingsFilterAPIController::BookingsFilterAPIController(std::shared_ptr<const BookingsFilterAPIServicer> service,
                                                         ErrorHandler error_handler,
                                                         std::shared_ptr<const AuthorizedOperators> operators)
    : service_(std::move(service)), errorHandler_(std::move(error_handler)), operators_(std::move(operators)) {}

// Both parts must match exactly, so a HEAD request or the path "/bookings/" is not counted as a
// listing.
bool ListsBookings(const Request& r) { return r.method == "GET" && r.path == "/bookings"; }

openapi::Routes BookingsFilterAPIController::Routes() const {
  // Controllers live as long as the router that holds these handlers.
  return {
      {"FilterBookingsByStatus",
       {"Get", "/bookings", [this](ResponseWriter& w, Request& r) { FilterBookingsByStatus(w, r); }}},
  };
}

void BookingsFilterAPIController::FilterBookingsByStatus(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  auto query = ParseQueryFirstValues(r.raw_query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    // A missing parameter reaches the service as an empty string, just like one given without a
    // value.
    return it == query.end() ? std::string() : it->second;
  };
  // With "limit" or "after", one page of the listing.
  auto page = events::ReadListingPage(query);
  // The outer level tells whether paging was asked for, the inner one whether it parsed; a bad
  // page ends here, before the service runs.
  if (page && !*page) return errorHandler_(w, r, ParsingError{(*page).error()}, nullptr);
  std::string next_after;
  auto result = service_->FilterBookingsByStatus(get("operator"), get("status"), get("filterType"), get("Id"),
                                                 page ? &**page : nullptr, &next_after);
  // Set before WriteResult, since headers must precede the body. The cursor stays empty without a
  // page, on a failed lookup or on the last page, and then no header is sent.
  if (!next_after.empty()) w.SetHeader(std::string(events::kNextAfterHeader), next_after);
  WriteResult(w, r, errorHandler_, result);
}

}  // namespace kindrel::openapi
