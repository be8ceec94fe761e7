#pragma once

// GET "/events": the caller's own events, after a cursor, in pages.

#include <memory>

#include "events/event_store.hpp"
#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::events {

inline constexpr std::string_view kEventsUnavailable = "GetEvents internal server error";

// A whole number of at least `least` (a missing text gives `fallback`); nullopt for anything else.
std::optional<int64_t> ParseCursor(std::string_view text, int64_t least, int64_t fallback);

class EventsAPIController : public openapi::Router {
 public:
  // With no store (a database without the events tables) every caller has no events.
  EventsAPIController(std::shared_ptr<const EventStore> store, openapi::ErrorHandler error_handler,
                      std::shared_ptr<const openapi::AuthorizedOperators> operators);
  openapi::Routes Routes() const override;
  void GetEvents(openapi::ResponseWriter& w, openapi::Request& r) const;

 private:
  std::shared_ptr<const EventStore> store_;
  openapi::ErrorHandler errorHandler_;
  std::shared_ptr<const openapi::AuthorizedOperators> operators_;
};

}  // namespace kindrel::events
