#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "storage/postgresql/connection_string.hpp"
#include "storage/postgresql/search_index.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/storage.hpp"

namespace kindrel::events {
struct OutboxStatements;
}

namespace kindrel::storage::postgresql {

class ConnectionPool;
class SearchIndex;

// How the journey searches so far were answered.
struct JourneySearchCounts {
  uint64_t from_index = 0;  // the index named the drivers, whose rows alone were read
  uint64_t full_scans = 0;  // the whole drivers table was read
};

// The turns that large listings take: at most `max` are held at once, and the others wait. A door's
// caller (PoolCaller) holds or waits for at most its share of them; past it, it is refused at once
// (and told so through the caller), so that one operator's listings never take every turn.
class LargeListingTurns : public std::enable_shared_from_this<LargeListingTurns> {
 public:
  explicit LargeListingTurns(size_t max) : max_(std::max<size_t>(max, 1)) {}
  // A turn, held until the pointer and its copies are gone; null when the caller is past its share.
  std::shared_ptr<void> Take();
  // Whether `account` holds or waits for its whole share of the turns now: its next large listing
  // would be refused.
  bool Full(const std::string& account, double share);

 private:
  // Gives a turn back; `account` is the caller's that it was counted under, if any.
  void Give(const std::string* account);

  const size_t max_;
  std::mutex mu_;
  std::condition_variable freed_;
  size_t held_ = 0;
  std::unordered_map<std::string, size_t> by_account_;  // turns held or waited for
};

// The drivers, passengers and bookings tables of one PostgreSQL database, reached through a bounded
// pool of connections. Immutable once built; every operation may run concurrently with any other.

class PostgresqlStorage final : public Storage {
 public:
  // Listings of more than this many bookings are large: at most `max_large_listings` of them are
  // filled at once, and the others wait for their turn holding nothing but their request; a door's
  // operator past its share of the turns is refused at once.
  static constexpr size_t kLargeListing = 1000;
  static constexpr size_t kDefaultMaxLargeListings = 4;

  PostgresqlStorage(std::unique_ptr<ConnectionPool> pool, std::string schema, std::map<std::string, std::string> tables,
                    size_t max_large_listings, const SearchIndexSettings& search_index);
  ~PostgresqlStorage() override;

  Result<CreatedBooking> CreateBooking(const internal::BookingRequest& booking,
                                       const BookingGuard& guard = {}) const override;
  Result<CreatedBooking> CreateBookingChecked(const internal::BookingRequest& booking,
                                              const BookingGuard& before_routing,
                                              const BookingGuard& guard) const override;
  Result<void> CreateDriver(const internal::Driver& driver) const override;
  Result<void> CreatePassenger(const internal::Passenger& passenger) const override;
  Result<std::vector<internal::Driver>> DriverJourneys(const internal::Feature& departure_route,
                                                       int64_t departure_date) const override;
  Result<std::vector<internal::Booking>> FilterUserBookingsByStatus(const std::string& userType,
                                                                    const internal::BookingStatus& status,
                                                                    const std::string& userID) const override;
  Result<std::vector<internal::Driver>> GetAllDrivers(int64_t date) const override;
  Result<JourneySearch> DriverJourneysUpTo(const internal::Feature& departure_route, int64_t departure_date,
                                           size_t most) const override;
  // The drivers that the search index's cache keeps are shared as they are; the others are read.
  Result<SharedJourneySearch> SharedDriverJourneysUpTo(const internal::Feature& departure_route, int64_t departure_date,
                                                       size_t most) const override;
  Result<OperatorDrivers> CountOperatorDrivers(const std::string& operator_name,
                                               const std::string& driverID) const override;
  Result<internal::Booking> GetBooking(const std::string& id, const BookingFilter& visible = {}) const override;
  Result<internal::Driver> GetDriver(const std::string& driverID) const override;
  Result<internal::Passenger> GetPassenger(const std::string& passengerID) const override;
  Result<void> UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                   const BookingFilter& visible = {}) const override;
  Result<void> ChangeBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                   const BookingFilter& visible, const StatusGuard& guard,
                                   const std::string& changed_by = {}) const override;
  Result<void> UpdateBookingStatusBy(const std::string& id, const internal::BookingStatus& status,
                                     const BookingFilter& visible, const std::string& changed_by) const override;
  std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driverIDs) const override;
  Result<BookingWithCar> GetBookingWithCar(const std::string& id, const BookingFilter& visible = {}) const override;
  Result<HeldListing> FilterUserBookingsHeld(const std::string& userType, const internal::BookingStatus& status,
                                             const std::string& userID) const override;
  Result<HeldListing> FilterVisibleBookingsHeld(const std::string& userType, const internal::BookingStatus& status,
                                                const std::string& userID, const std::string& seen_by) const override;
  Result<void> Ping() const override;

  // Rewrite the stored user with the same ID; an ID that matches no row changes nothing.
  Result<void> UpdatePassenger(const internal::Passenger& passenger) const;
  Result<void> UpdateDriver(const internal::Driver& driver) const;

  const std::string& Schema() const { return schema_; }
  // "drivers", "passengers" and "bookings" to their schema-qualified table names.
  const std::map<std::string, std::string>& Tables() const { return tables_; }
  size_t MaxConnections() const;
  size_t MaxLargeListings() const { return max_large_listings_; }
  // Waits, at most `limit`, until journey searches are answered from the index rather than by
  // reading the whole drivers table; false when they are not by then (or never will be).
  bool WaitForSearchIndex(std::chrono::milliseconds limit) const;
  JourneySearchCounts JourneySearches() const { return {from_index_.load(), full_scans_.load()}; }
  // Prunes the drivers change log now (by age and by rows), as the search index does from time to time.
  void PruneChangeLog() const;

  // Events for the operators concerned are written with each booking change when the database has
  // the events tables; null otherwise (the changes are made as they are without them).
  const events::OutboxStatements* Outbox() const { return outbox_.get(); }
  ConnectionPool& Pool() const { return *pool_; }

 private:
  struct Statements;
  // A failed lookup, and whether the database itself failed (rather than the row being missing
  // or unreadable).
  struct LookupError {
    Error error;
    bool database_failure = false;
  };
  template <class T>
  using Lookup = std::expected<T, LookupError>;

  Lookup<internal::Passenger> LookupPassenger(const std::string& passengerID) const;
  Lookup<internal::Driver> LookupDriver(const std::string& driverID) const;
  // The answer of a passenger's or a driver's select (of the statements below) read into its
  // record, with the lookups' own log lines and errors.
  static Lookup<internal::Passenger> ReadPassenger(DbResult<ResultPtr> result);
  static Lookup<internal::Driver> ReadDriver(DbResult<ResultPtr> result);
  // One row of a passengers' or drivers' select (its columns from `first_column` on) read into its
  // record, logging why it cannot be.
  static Lookup<internal::Passenger> PassengerFromRow(const PGresult* result, int row, int first_column = 0);
  static Lookup<internal::Driver> DriverFromRow(const PGresult* result, int row, int first_column = 0);
  // The listing of both operations above; with `seen_by`, the statement itself leaves out what that
  // operator may not see.
  Result<HeldListing> ListBookings(const std::string& userType, const internal::BookingStatus& status,
                                   const std::string& userID, const std::string* seen_by) const;
  // The booking read with both its users, and its driver's car.
  Result<BookingWithCar> ReadBooking(const std::string& id, const BookingFilter& visible) const;
  // The same in three statements: the booking, then its two users in one pipelined exchange.
  Result<BookingWithCar> ReadBookingThenUsers(const std::string& id, const BookingFilter& visible) const;
  // The users whose IDs are given, each distinct one looked up once: read in batches of IDs (one
  // statement per batch), then each ID that no batch returned on its own, as a single lookup
  // would. A failure of the database fails the whole read.
  template <class T>
  struct Among;
  template <class T>
  Lookup<std::unordered_map<std::string, Lookup<T>>> ReadAmong(const Among<T>& how, std::vector<std::string> ids) const;
  Pipelined PassengerSelect(const std::string& passengerID) const;
  Pipelined DriverSelect(const std::string& driverID) const;
  Result<void> WritePassenger(const internal::Passenger& passenger, bool create) const;
  Result<void> WriteDriver(const internal::Driver& driver, bool create) const;
  // Streams the drivers table; lists each driver once per matching slot, and with `near` only the drivers
  // whose radius reaches it; at most `most` of them (the rows after are still matched, so that a
  // broken one fails the search as before).
  Result<SharedJourneySearch> ScanDrivers(int64_t date, const internal::Feature* near, size_t most = SIZE_MAX) const;
  Result<SharedJourneySearch> SearchAllDrivers(const internal::Feature& departure_route, int64_t departure_date,
                                               size_t most) const;
  // The rows of these drivers, matched as the scan matches them.
  Result<SharedJourneySearch> ReadDrivers(const std::vector<std::string>& ids, int64_t date,
                                          const internal::Feature& near, size_t most) const;

  std::unique_ptr<ConnectionPool> pool_;
  std::string schema_;
  std::map<std::string, std::string> tables_;
  std::unique_ptr<const Statements> sql_;
  const size_t max_large_listings_;
  // The turns of the large listings, shared with the callers that hold one.
  std::shared_ptr<LargeListingTurns> large_listings_;  // outlives the turns that callers hold
  // Null when switched off; uses the pool, so it goes first.
  std::unique_ptr<SearchIndex> index_;
  mutable std::atomic<uint64_t> from_index_{0};
  mutable std::atomic<uint64_t> full_scans_{0};
  std::unique_ptr<const events::OutboxStatements> outbox_;
};

// Everything the storage takes from the "storage.db.psql.*" keys, read once at start.
struct PostgresqlSettings {
  ConnectionSettings connection;
  std::string schema;
  std::string drivers_table;
  std::string passengers_table;
  std::string bookings_table;
  size_t max_connections = 0;
  std::chrono::milliseconds acquire_timeout{0};
  size_t max_large_listings = 0;
  SearchIndexSettings search_index;
};
PostgresqlSettings ReadPostgresqlSettings(const config::Config& cfg);

// Opens the pool and pings the database.
Result<std::shared_ptr<const PostgresqlStorage>> NewPostgresqlStorage(const PostgresqlSettings& settings);
}  // namespace kindrel::storage::postgresql
