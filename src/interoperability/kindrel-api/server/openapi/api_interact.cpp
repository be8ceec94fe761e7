/*
 * Routes booking reads, status changes, booking creation and messages to the service, or messages
 * to the relay when there is one. Reads and status changes take their input from the path and
 * query, while creation and messages decode a body and check its required fields first.
 * WriteResult sends the outcome in each case. The controller keeps no state between requests
 * beyond the collaborators it was built with.
 */
#include "interoperability/kindrel-api/server/openapi/api_interact.hpp"

#include "events/message_relay.hpp"

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

InteractAPIController::InteractAPIController(std::shared_ptr<const InteractAPIServicer> service,
                                             ErrorHandler error_handler,
                                             std::shared_ptr<const AuthorizedOperators> operators,
                                             std::shared_ptr<const events::MessageRelay> relay)
    : service_(std::move(service)),
      errorHandler_(std::move(error_handler)),
      operators_(std::move(operators)),
      relay_(std::move(relay)) {}

namespace {
// Shared by the route table and WaitsOnRoutingServer, so that the path served and the path given
// to separate workers stay the same.
constexpr std::string_view kBookingsPath = "/bookings";
}  // namespace

// The match is exact: a POST to "/bookings" gives true, a PATCH to "/bookings/42" gives false.
bool WaitsOnRoutingServer(const Request& r) { return r.method == "POST" && r.path == kBookingsPath; }

openapi::Routes InteractAPIController::Routes() const {
  return {
      {"GetBookings", {"Get", "/bookings/{bookingId}", [this](ResponseWriter& w, Request& r) { GetBookings(w, r); }}},
      {"PatchBookings",
       {"Patch", "/bookings/{bookingId}", [this](ResponseWriter& w, Request& r) { PatchBookings(w, r); }}},
      {"PostBookings",
       {"Post", std::string(kBookingsPath), [this](ResponseWriter& w, Request& r) { PostBookings(w, r); }}},
      {"PostConnections", {"Post", "/messages", [this](ResponseWriter& w, Request& r) { PostConnections(w, r); }}},
  };
}

void InteractAPIController::GetBookings(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  WriteResult(w, r, errorHandler_, service_->GetBookings(r.Query("operator"), r.Var("bookingId")));
}

void InteractAPIController::PatchBookings(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  // The query is parsed once for the three lookups below; a key that is absent reads as an empty
  // string and is passed on as such.
  auto query = ParseQueryFirstValues(r.raw_query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  WriteResult(w, r, errorHandler_,
              service_->PatchBookings(get("operator"), r.Var("bookingId"), get("status"), get("message")));
}

void InteractAPIController::PostBookings(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  // A blank body becomes a zero record here, so it is the required-field check that judges it, not
  // the decoder.
  auto body = DecodeBody<BookingRequest>(w, r, errorHandler_, EmptyBody::kZeroRecord);
  if (!body) return;
  if (!RequiredPassed(w, r, errorHandler_, AssertBookingRequestRequired(*body))) return;
  // The client_gone test is handed on rather than run here, because the client may leave while the
  // booking is being created.
  WriteResult(w, r, errorHandler_, service_->PostBookings(*body, r.client_gone));
}

void InteractAPIController::PostConnections(ResponseWriter& w, Request& r) const {
  if (relay_ && !Authorize(r, *operators_, w)) return;
  auto body = DecodeBody<PostConnectionsRequest>(w, r, errorHandler_, EmptyBody::kZeroRecord);
  if (!body) return;
  if (!RequiredPassed(w, r, errorHandler_, AssertPostConnectionsRequestRequired(*body))) return;
  // The relay takes the operator from the query, not from the body. Returning here keeps the
  // service from writing a second answer.
  if (relay_) return WriteResult(w, r, errorHandler_, relay_->Relay(r.Query("operator"), *body));
  WriteResult(w, r, errorHandler_, service_->PostConnections(*body));
}

}  // namespace kindrel::openapi
