/*
 * Answers a request for events with one page as JSON and the cursor from which to ask for the
 * next. A request passes authorization, then the checks of `after` and `limit`, then the read from
 * the store, and the first step that fails ends it.
 */
#include "events/api_events.hpp"

#include <charconv>

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"

namespace kindrel::events {

std::optional<int64_t> ParseCursor(std::string_view text, int64_t least, int64_t fallback) {
  if (text.empty()) return fallback;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow, trailing characters and a value below `least` all fail alike; only an empty text
  // gets the fallback.
  if (ec != std::errc() || end != text.data() + text.size() || value < least) return std::nullopt;
  return value;
}

EventsAPIController::EventsAPIController(std::shared_ptr<const EventStore> store, openapi::ErrorHandler error_handler,
                                         std::shared_ptr<const openapi::AuthorizedOperators> operators)
    : store_(std::move(store)), errorHandler_(std::move(error_handler)), operators_(std::move(operators)) {}

// The handler captures `this`, so the controller must outlive the routes it returns.
openapi::Routes EventsAPIController::Routes() const {
  return {
      {"GetEvents", {"Get", "/events", [this](openapi::ResponseWriter& w, openapi::Request& r) { GetEvents(w, r); }}}};
}

// {"events":[…],"next":<cursor>}; the cursor also goes in the "Next-After" header.
void EventsAPIController::GetEvents(openapi::ResponseWriter& w, openapi::Request& r) const {
  if (!openapi::Authorize(r, *operators_, w)) return;
  auto query = openapi::ParseQueryFirstValues(r.raw_query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  const auto after = ParseCursor(get("after"), 0, 0);
  if (!after)
    return errorHandler_(w, r, openapi::ParsingError{Error::InvalidArgument(std::string(kBadCursor))}, nullptr);
  auto limit = ParseCursor(get("limit"), 1, kDefaultPageSize);
  if (!limit)
    return errorHandler_(w, r, openapi::ParsingError{Error::InvalidArgument(std::string(kBadLimit))}, nullptr);
  // Starting from the caller's cursor means that without a store `next` repeats `after`, so a
  // polling client keeps its place.
  EventPage page{{}, *after};
  if (store_) {
    // A limit above kMostPageSize is lowered to it, whereas a limit of 0 was already refused.
    auto read = store_->Read(get("operator"), *after, std::min(*limit, kMostPageSize));
    if (!read) {
      openapi::ServiceResult failed{openapi::Response(500), Error::Internal(std::string(kEventsUnavailable))};
      return openapi::WriteResult(w, r, errorHandler_, failed);
    }
    page = std::move(*read);
  }
  // `page.next` has to be read before the next statement moves `page` into the body, which owns
  // the events it will write.
  w.SetHeader("Next-After", std::to_string(page.next));
  auto body = [page = std::move(page)](json::Writer& out) {
    out.BeginObject().Key("events").BeginArray();
    for (const auto& e : page.events) out.Raw(EventJson(e));
    out.EndArray().Key("next").Int(page.next).EndObject();
  };
  openapi::WriteResult(w, r, errorHandler_, {openapi::Response(200, std::move(body)), std::nullopt});
}

}  // namespace kindrel::events
