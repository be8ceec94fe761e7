/*
 * Ties the events of a booking to the change that causes them. OpenOutbox prepares the statements,
 * or gives null when the tables are not there. A creation only builds its statement, which the
 * caller runs in its own transaction and counts afterwards with CountCreationEvents; the two
 * status updates run theirs at once and count for themselves. All of them choose the recipients
 * and make the payload from the booking as it stands after the change.
 */
#include "events/storage_outbox.hpp"

#include <libpq-fe.h>

#include "events/event_metrics.hpp"
#include "logging/logger.hpp"

namespace kindrel::events {

using storage::postgresql::DbResult;
using storage::postgresql::Params;
using storage::postgresql::ResultPtr;

std::unique_ptr<const OutboxStatements> OpenOutbox(storage::postgresql::ConnectionPool& pool, const std::string& schema,
                                                   const std::string& bookings_table) {
  auto sql = std::make_unique<OutboxStatements>(MakeOutboxStatements(schema, bookings_table));
  Params params;
  params.Text(sql->events_table).Text(sql->counters_table);
  auto present = storage::postgresql::Run(pool, sql->tables_present, params);
  // PostgreSQL writes a true boolean as "t" in a text result. A query that fails ends here too,
  // with null and the same log line.
  if (!present || PQntuples(present->get()) != 1 || std::string_view(PQgetvalue(present->get(), 0, 0)) != "t") {
    logging::Info(kNoEventsTablesLog);
    return nullptr;
  }
  return sql;
}

std::optional<CreationEvents> CreationEventsOf(const OutboxStatements& sql, const internal::BookingRequest& request,
                                               const internal::Passenger& passenger, const internal::Driver& driver,
                                               const storage::CreatedBooking& created) {
  // The booking as a read of it right after the commit gives it.
  internal::Booking booking;
  booking.ID = request.ID;
  booking.Operator = request.Operator;
  booking.Passenger = passenger.User;
  booking.Driver = driver.User;
  booking.PassengerPickupAddress = request.Departure_address;
  booking.PassengerDropAddress = request.Destination_address;
  booking.Pickup_date = request.Pickup_date;
  booking.Status = request.Status;
  booking.Duration = created.Duration;
  booking.Distance = created.Distance;
  CreationEvents events;
  events.recipients = Recipients(booking, request.Operator);
  if (events.recipients.empty()) return std::nullopt;
  // This is a pointer into `sql`, not a copy of the text, so `sql` must outlive the returned
  // events.
  events.statement.sql = &sql.write_events;
  events.statement.params.TextArray(events.recipients)
      .Text(kBookingCreated)
      .Text(booking.ID)
      .Text(BookingPayload(booking));
  return events;
}

void CountCreationEvents(const CreationEvents& events) {
  for (const auto& r : events.recipients) CountWritten(r);
}

DbResult<ResultPtr> UpdateStatusWithEvents(storage::postgresql::ConnectionPool& pool, const OutboxStatements& sql,
                                           internal::Booking booking, const internal::BookingStatus& status,
                                           const std::string& changed_by) {
  // `booking` is the function's own copy: the new status reaches the recipients' choice and the
  // payload, while the caller's record keeps the old one.
  booking.Status = status;
  const auto recipients = Recipients(booking, changed_by);
  Params params;
  params.Text(status).Text(booking.ID).TextArray(recipients).Text(BookingPayload(booking));
  auto written = storage::postgresql::Run(pool, sql.update_status_with_events, params);
  // PQcmdTuples gives the row count as text. At "0" no event is counted, yet the result still goes
  // back to the caller as a success.
  if (written && std::string_view(PQcmdTuples(written->get())) != "0")
    for (const auto& r : recipients) CountWritten(r);
  return written;
}

DbResult<bool> UpdateStatusFromWithEvents(storage::postgresql::ConnectionPool& pool, const OutboxStatements& sql,
                                          internal::Booking booking, const internal::BookingStatus& status,
                                          const std::string& changed_by) {
  // Saved before the next line overwrites it: the statement takes it as its last parameter, the
  // status the booking must still have.
  const std::string from = booking.Status;
  booking.Status = status;
  const auto recipients = Recipients(booking, changed_by);
  Params params;
  params.Text(status).Text(booking.ID).TextArray(recipients).Text(BookingPayload(booking)).Text(from);
  auto written = storage::postgresql::Run(pool, sql.update_status_from_with_events, params);
  if (!written) return std::unexpected(written.error());
  // The count is read from the one row the statement returns, not from PQcmdTuples as above. If a
  // booking read as INITIATED was cancelled in the meantime, the answer is false rather than an
  // error, and nothing is counted.
  const bool changed = PQntuples(written->get()) == 1 && std::string_view(PQgetvalue(written->get(), 0, 0)) != "0";
  if (changed)
    for (const auto& r : recipients) CountWritten(r);
  return changed;
}

}  // namespace kindrel::events
