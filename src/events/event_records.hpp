#pragma once

// What an event is, who receives it and how it is written, shared by the storage (which writes
// events in the transaction of the change) and by the readers and the delivery of the events.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records.hpp"

namespace kindrel::events {

inline constexpr std::string_view kBookingCreated = "booking.created";
inline constexpr std::string_view kBookingStatusChanged = "booking.status_changed";
inline constexpr std::string_view kMessage = "message";

// The tables of the events, beside the service's other tables in its schema.
inline constexpr std::string_view kEventsTable = "events";
inline constexpr std::string_view kCountersTable = "event_counters";

// The operators a change of `booking` concerns: the booking's own operator and the operators of its
// passenger and driver, each once, sorted, except the one that made the change. A change made
// through the operator's own door ("internal-grpc", or no name) concerns all of them. Empty names
// are left out.
std::vector<std::string> Recipients(const internal::Booking& booking, std::string_view changed_by);

// The booking as GET /bookings/{id} answers it (an empty car, the price "FREE").
std::string BookingPayload(const internal::Booking& booking);

// One stored event as readers and receivers get it.
struct Event {
  int64_t id = 0;
  std::string kind;
  int64_t time = 0;        // Unix seconds
  std::string booking_id;  // empty for a message about no booking
  std::string payload;     // JSON text: the booking, or the message
};

// {"id":…,"kind":…,"time":…,"bookingId":…,"booking"|"message":…}; "bookingId" left out when empty.
std::string EventJson(const Event& event);

// The statements that write events, for the schema's tables.
struct OutboxStatements {
  // $1 the recipients (a text array), $2 the kind, $3 the booking's ID ('' for none), $4 the payload.
  std::string write_events;
  // A booking's new status and its events in one statement: $1 the status, $2 the booking's ID,
  // $3 the recipients, $4 the payload. Writes no event when no booking has that ID.
  std::string update_status_with_events;
  // The same, written only over the status $5: answers one row, the bookings changed (0 or 1).
  std::string update_status_from_with_events;
  // Whether both tables are there: $1 and $2 their qualified names.
  std::string tables_present = "SELECT to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL";
  std::string events_table;
  std::string counters_table;
};
OutboxStatements MakeOutboxStatements(const std::string& schema, const std::string& bookings_table);

}  // namespace kindrel::events
