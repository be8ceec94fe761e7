#pragma once

// The events as their recipients read them, and the messages relayed between operators.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/event_records.hpp"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {
class ConnectionPool;
}

namespace kindrel::events {

// Pages of events: their default and largest sizes, and the refusals of a bad cursor or size.
inline constexpr int64_t kDefaultPageSize = 100;
inline constexpr int64_t kMostPageSize = 1000;
inline constexpr std::string_view kBadCursor = "after must be a whole number of 0 or more";
inline constexpr std::string_view kBadLimit = "limit must be a whole number of 1 or more";

struct EventPage {
  std::vector<Event> events;  // in the order of their IDs
  int64_t next = 0;           // the cursor to ask after next time: the last event's ID, or the one asked after
};

class EventStore {
 public:
  EventStore(storage::postgresql::ConnectionPool& pool, const OutboxStatements& sql);

  // The store of a PostgreSQL storage whose database has the events tables; null otherwise.
  static std::shared_ptr<const EventStore> Of(std::shared_ptr<const storage::Storage> storage);

  // The recipient's events after `after`, at most `limit` of them.
  Result<EventPage> Read(const std::string& recipient, int64_t after, int64_t limit) const;

  // Stores a message for `recipient` as an event of kind "message"; gives its event ID.
  Result<int64_t> StoreMessage(const std::string& recipient, const std::string& booking_id,
                               const std::string& payload) const;

  storage::postgresql::ConnectionPool& Pool() const { return pool_; }
  const OutboxStatements& Statements() const { return sql_; }

 private:
  std::shared_ptr<const void> keep_;  // the storage whose pool this uses
  storage::postgresql::ConnectionPool& pool_;
  const OutboxStatements& sql_;
  std::string read_sql_;
  std::string message_sql_;
};

}  // namespace kindrel::events
