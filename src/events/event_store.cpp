/*
 * Reads a recipient's events page by page from a cursor and stores relayed messages through the
 * same SQL that writes the booking events. Of builds a store only over a PostgreSQL storage that
 * has an outbox. The store holds references to the pool and the statements, so both must outlive
 * it.
 */
#include "events/event_store.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/statement.hpp"

namespace kindrel::events {

using storage::postgresql::Params;

namespace {

// Expects results in text form. libpq gives a NULL as an empty string, which leaves the 0 in
// place, as does text that is no number.
int64_t Int(const PGresult* r, int row, int col) {
  const char* v = PQgetvalue(r, row, col);
  int64_t out = 0;
  std::from_chars(v, v + std::strlen(v), out);
  return out;
}

}  // namespace

EventStore::EventStore(storage::postgresql::ConnectionPool& pool, const OutboxStatements& sql)
    : pool_(pool),
      sql_(sql),
      read_sql_(
          "SELECT event_id, kind, extract(epoch FROM created_at)::bigint, coalesce(booking_id, ''), payload FROM " +
          sql.events_table + " WHERE recipient = $1 AND event_id > $2::bigint ORDER BY event_id LIMIT $3::bigint"),
      message_sql_(sql.write_events + " RETURNING event_id") {}

std::shared_ptr<const EventStore> EventStore::Of(std::shared_ptr<const storage::Storage> storage) {
  auto pg = std::dynamic_pointer_cast<const storage::postgresql::PostgresqlStorage>(storage);
  if (!pg || pg->Outbox() == nullptr) return nullptr;
  auto store = std::make_shared<EventStore>(pg->Pool(), *pg->Outbox());
  // Keeps the storage alive as long as the store; otherwise the reference to its pool could
  // dangle.
  store->keep_ = pg;
  return store;
}

Result<EventPage> EventStore::Read(const std::string& recipient, int64_t after, int64_t limit) const {
  Params params;
  params.Text(recipient).Int(after).Int(limit);
  auto result = storage::postgresql::Run(pool_, read_sql_, params);
  if (!result) return std::unexpected(result.error().error);
  EventPage page;
  page.next = after;
  const PGresult* r = result->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    Event e;
    e.id = Int(r, i, 0);
    e.kind = PQgetvalue(r, i, 1);
    e.time = Int(r, i, 2);
    e.booking_id = PQgetvalue(r, i, 3);
    e.payload = PQgetvalue(r, i, 4);
    // Rows come in ascending ID order, so the last assignment is the highest: after 7 with a limit
    // of 2, events 8 and 9 give 9, and the next read starts beyond it.
    page.next = e.id;
    page.events.push_back(std::move(e));
  }
  return page;
}

Result<int64_t> EventStore::StoreMessage(const std::string& recipient, const std::string& booking_id,
                                         const std::string& payload) const {
  const std::vector<std::string> recipients{recipient};
  Params params;
  params.TextArray(recipients).Text(kMessage).Text(booking_id).Text(payload);
  auto result = storage::postgresql::Run(pool_, message_sql_, params);
  if (!result) return std::unexpected(result.error().error);
  // One recipient yields one counter row and so one event; any other number of rows is treated as
  // a failure.
  if (PQntuples(result->get()) != 1) return Fail(Error::Internal("the message was not stored"));
  return Int(result->get(), 0, 0);
}

}  // namespace kindrel::events
