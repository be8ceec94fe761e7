#pragma once

#include <optional>
#include <string>
#include <vector>

// The storage's side of the events: writing them in the transactions of the booking changes. Built
// into the storage library.

#include <memory>
#include <string>

#include "events/event_records.hpp"
#include "internal/records.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/transaction.hpp"
#include "storage/storage.hpp"

namespace kindrel::events {

inline constexpr std::string_view kNoEventsTablesLog =
    "no events are written: the database has no events tables (run the migrations)";

// The statements of the events when the database has both tables; otherwise null, and one line
// says so: the service then works as it did before events, writing none.
std::unique_ptr<const OutboxStatements> OpenOutbox(storage::postgresql::ConnectionPool& pool, const std::string& schema,
                                                   const std::string& bookings_table);

// The statement that writes the events of a booking's creation, to run in its transaction (sent
// with its commit), and their recipients; nothing when no operator is to hear of it.
struct CreationEvents {
  storage::postgresql::Pipelined statement;
  std::vector<std::string> recipients;
};
std::optional<CreationEvents> CreationEventsOf(const OutboxStatements& sql, const internal::BookingRequest& request,
                                               const internal::Passenger& passenger, const internal::Driver& driver,
                                               const storage::CreatedBooking& created);
// Counts the events once their booking is committed.
void CountCreationEvents(const CreationEvents& events);

// A booking's new status with its events, in one statement. `booking` is the booking as read before.
storage::postgresql::DbResult<storage::postgresql::ResultPtr> UpdateStatusWithEvents(
    storage::postgresql::ConnectionPool& pool, const OutboxStatements& sql, internal::Booking booking,
    const internal::BookingStatus& status, const std::string& changed_by);

// The same, written only while the booking's status is still `booking.Status` as read: whether it
// was written.
storage::postgresql::DbResult<bool> UpdateStatusFromWithEvents(storage::postgresql::ConnectionPool& pool,
                                                               const OutboxStatements& sql, internal::Booking booking,
                                                               const internal::BookingStatus& status,
                                                               const std::string& changed_by);

}  // namespace kindrel::events
