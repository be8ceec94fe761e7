/*
 * Builds the PostgreSQL storage from configuration and prepares the SQL texts it runs.
 * ReadPostgresqlSettings gathers the settings; NewPostgresqlStorage checks the connection string,
 * opens the pool, pings the server and only then constructs the storage. The constructor composes
 * the statements once from the qualified table names and then opens the optional search index and
 * the outbox, both on the same pool. Column and parameter orders are shared between statements on
 * purpose, so a change to one list has to be carried to its counterparts.
 */
#include "storage/postgresql/postgresql.hpp"

#include <algorithm>
#include <utility>

#include <libpq-fe.h>

#include "config/setting_values.hpp"
#include "events/storage_outbox.hpp"
#include "logging/logger.hpp"
#include "storage/postgresql/connection_string.hpp"
#include "storage/postgresql/driver_rows.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/search_index.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"

namespace kindrel::storage::postgresql {
namespace {

constexpr std::string_view kMaxConnectionsKey = "storage.db.psql.max_connections";
constexpr size_t kDefaultMaxConnections = 32;
constexpr std::string_view kSearchIndexKey = "storage.db.psql.search_index";
constexpr std::string_view kChangeLogRetentionKey = "storage.db.psql.change_log_retention";
constexpr std::string_view kChangeLogMaxRowsKey = "storage.db.psql.change_log_max_rows";
constexpr std::string_view kSearchCacheKey = "storage.db.psql.search_cache_drivers";
constexpr std::string_view kMaxLargeListingsKey = "storage.db.psql.max_large_listings";
constexpr std::string_view kAcquireTimeoutKey = "storage.db.psql.acquire_timeout";

// Fills only the first "%s" and leaves later ones for another call, which the booking listings
// rely on. The format must contain one: without it find gives npos and replace throws
// std::out_of_range.
std::string Replace(std::string_view format, std::string_view table) {
  std::string out(format);
  out.replace(out.find("%s"), 2, table);
  return out;
}

// The index is on unless switched off by "false"; the retention is in seconds, the cache in drivers.
SearchIndexSettings SearchIndexFrom(const config::Config& cfg) {
  SearchIndexSettings settings;
  // An unset key counts as on; GetBool is asked only when there is a value.
  settings.enabled = cfg.GetString(kSearchIndexKey).empty() || cfg.GetBool(kSearchIndexKey);
  // The struct's own default is passed as the fallback, converted to a plain count of seconds and
  // back.
  settings.retention = std::chrono::seconds(
      config::CountOr(cfg, kChangeLogRetentionKey, static_cast<uint64_t>(settings.retention.count())));
  settings.max_change_rows = config::CountOr(cfg, kChangeLogMaxRowsKey, settings.max_change_rows);
  // 0 keeps no driver between searches.
  settings.cached_drivers =
      cfg.GetString(kSearchCacheKey) == "0" ? 0 : config::CountOr(cfg, kSearchCacheKey, settings.cached_drivers);
  return settings;
}

}  // namespace

// Table names cannot be bound as parameters, so they are pasted into the text as they stand, while
// values travel as $1, $2 and so on. The map must hold all three keys, since at() throws on a
// missing one.
PostgresqlStorage::Statements::Statements(const std::map<std::string, std::string>& tables) {
  const std::string& passengers = tables.at("passengers");
  const std::string& drivers = tables.at("drivers");
  const std::string& bookings = tables.at("bookings");
  // A stored ID is replaced only by the operator that published it: for another operator the
  // update's condition fails and no row is written, in the same statement, so no concurrent write
  // can come between the check and the change.
  create_passenger = Replace(
      "INSERT INTO %s AS stored (passenger_id, alias, last_name, first_name, grade, picture, verified_identity, "
      "operator, preferences) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) "
      "ON CONFLICT (passenger_id) DO UPDATE SET alias = EXCLUDED.alias, last_name = EXCLUDED.last_name, "
      "first_name = EXCLUDED.first_name, grade = EXCLUDED.grade, picture = EXCLUDED.picture, "
      "verified_identity = EXCLUDED.verified_identity, preferences = EXCLUDED.preferences "
      "WHERE stored.operator = EXCLUDED.operator",
      passengers);
  // Takes its nine parameters in the order of create_passenger, so one parameter list fits both.
  // Unlike the create's conflict branch it also writes the operator. An unknown ID is no SQL
  // error; it changes zero rows.
  update_passenger = Replace(
      "UPDATE %s SET alias = $2, last_name = $3, first_name = $4, grade = $5, picture = $6, verified_identity = $7, "
      "operator = $8, preferences = $9 WHERE passenger_id = $1",
      passengers);
  // Shared by the passenger reads so that their rows have the same layout, with passenger_id last.
  const std::string passenger_columns = Replace(
      "SELECT alias, last_name, first_name, grade, picture, verified_identity, operator, preferences, passenger_id "
      "FROM %s WHERE ",
      passengers);
  get_passenger = passenger_columns + "passenger_id = $1";
  // Takes an array of IDs. IDs that are not stored yield no row, one given twice yields one row,
  // and the rows come in no promised order, so they have to be matched by the passenger_id column.
  passengers_among = passenger_columns + "passenger_id = ANY($1)";
  // The conflict branch sets every column but the ID and the operator, which its condition
  // requires to be equal already.
  create_driver = Replace(
      "INSERT INTO %s AS stored (driver_id,driver_departure_route,driver_radius,last_name,first_name,grade,alias,"
      "picture,verified_identity,preferences,availabilities_type,availabilities,operator , car) "
      "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14) "
      "ON CONFLICT (driver_id) DO UPDATE SET driver_departure_route = EXCLUDED.driver_departure_route, "
      "driver_radius = EXCLUDED.driver_radius, last_name = EXCLUDED.last_name, first_name = EXCLUDED.first_name, "
      "grade = EXCLUDED.grade, alias = EXCLUDED.alias, picture = EXCLUDED.picture, "
      "verified_identity = EXCLUDED.verified_identity, preferences = EXCLUDED.preferences, "
      "availabilities_type = EXCLUDED.availabilities_type, availabilities = EXCLUDED.availabilities, "
      "car = EXCLUDED.car WHERE stored.operator = EXCLUDED.operator",
      drivers);
  // The fourteen parameters are in the order of create_driver; keep both lists in step.
  update_driver = Replace(
      "UPDATE %s SET driver_departure_route = $2, driver_radius = $3, last_name = $4, first_name = $5, grade = $6, "
      "alias = $7, picture = $8, verified_identity = $9, preferences = $10, availabilities_type = $11, "
      "availabilities = $12, operator = $13, car = $14 WHERE driver_id = $1",
      drivers);
  // Here driver_id is the last column but one, at index 12 counting from 0, while all_drivers has
  // it at index 0. The columns from the departure route to the operator therefore sit one place
  // later there; car is at 13 in both. A reader of one layout cannot be used for the other.
  const std::string driver_columns = Replace(
      "SELECT driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, verified_identity, "
      "preferences, availabilities_type, availabilities, operator , driver_id , car FROM %s WHERE ",
      drivers);
  get_driver = driver_columns + "driver_id = $1";
  drivers_among = driver_columns + "driver_id = ANY($1)";
  // The users of a booking being created, kept from being deleted until it is committed.
  lock_passenger = get_passenger + " FOR KEY SHARE";
  // FOR KEY SHARE blocks deletion and changes of the key but lets other updates of the row go on.
  // The lock ends with its transaction, so it has to be taken in the one that inserts the booking.
  lock_driver = get_driver + " FOR KEY SHARE";
  all_drivers = Replace(
      "SELECT driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, "
      "verified_identity, preferences, availabilities_type, availabilities, operator, car FROM %s",
      drivers);
  // all_drivers ends with the bare table name, so the appended condition has to bring its own
  // leading space.
  drivers_by_ids = all_drivers + std::string(kDriversByIds);
  // An aggregate without grouping gives one row even when nothing matches. bool_or over no rows is
  // null, which coalesce turns into false, so an operator without drivers gets 0 and false.
  operator_drivers =
      Replace("SELECT count(*), coalesce(bool_or(driver_id = $2), false) FROM %s WHERE operator = $1", drivers);
  // The operator is the fourth parameter and the status the fifth, whereas the booking reads
  // return the status fourth and the operator last. There is no conflict clause: an ID already
  // stored is not overwritten.
  create_booking = Replace(
      "INSERT INTO %s (booking_id , passenger_id , driver_id , operator, booking_status,departure_address,"
      "destination_address,pickup_date,duration,distance) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)",
      bookings);
  // The presence of a row is the answer; its value means nothing.
  booking_taken = Replace("SELECT 1 FROM %s WHERE booking_id = $1", bookings);
  get_booking = Replace(
      "SELECT booking_id , passenger_id , driver_id ,  booking_status , departure_address,destination_address,"
      "pickup_date,duration,distance,operator FROM %s WHERE booking_id = $1",
      bookings);
  // The left joins return the booking even when a user's row is gone. Counting from 0, columns 0
  // to 9 follow get_booking; 10 tells whether the passenger exists, and 11 to 19 follow the
  // passenger reads; 20 tells whether the driver exists, and 21 to 34 follow get_driver. The flags
  // are needed because a missing user would otherwise look like one whose columns are null.
  get_booking_with_users =
      "SELECT b.booking_id, b.passenger_id, b.driver_id, b.booking_status, b.departure_address, "
      "b.destination_address, b.pickup_date, b.duration, b.distance, b.operator, p.passenger_id IS NOT NULL, p.alias, "
      "p.last_name, "
      "p.first_name, p.grade, p.picture, p.verified_identity, p.operator, p.preferences, p.passenger_id, "
      "d.driver_id IS NOT NULL, d.driver_departure_route, d.driver_radius, d.last_name, d.first_name, d.grade, d.alias, "
      "d.picture, d.verified_identity, d.preferences, d.availabilities_type, d.availabilities, d.operator, d.driver_id, "
      "d.car FROM " +
      bookings + " b LEFT JOIN " + passengers + " p ON p.passenger_id = b.passenger_id LEFT JOIN " + drivers +
      " d ON d.driver_id = b.driver_id WHERE b.booking_id = $1";
  update_booking_status = Replace("UPDATE %s SET booking_status = $1 WHERE booking_id = $2", bookings);
  // Changes the status only if it is still the expected one in $3. Check and change are one
  // statement, so a concurrent change leads to zero rows instead of being overwritten.
  update_booking_status_from = update_booking_status + " AND booking_status = $3";
  // Has two placeholders: this call fills the table, and the next lines turn "%s_id" into
  // driver_id or passenger_id.
  const std::string listing = Replace(
      "SELECT booking_id, passenger_id, driver_id, booking_status, departure_address, destination_address, "
      "pickup_date,duration,distance,operator FROM %s WHERE %s_id = $1 AND booking_status = $2",
      bookings);
  driver_bookings = Replace(listing, "driver");
  passenger_bookings = Replace(listing, "passenger");
  // One row more than the threshold is enough to recognise a larger listing: were kLargeListing
  // 100, the limit would be 101, and 101 rows returned would mean that there are more than 100.
  const std::string first_rows = " LIMIT " + std::to_string(kLargeListing + 1);
  first_driver_bookings = driver_bookings + first_rows;
  first_passenger_bookings = passenger_bookings + first_rows;
  // Narrows a listing to what operator $3 may see: bookings it holds itself, or whose passenger or
  // driver is one of its own. EXISTS instead of joins keeps a booking to one row even when several
  // of these conditions hold.
  const std::string seen = Replace(
      "SELECT booking_id, passenger_id, driver_id, booking_status, departure_address, destination_address, "
      "pickup_date,duration,distance,operator FROM %s AS b WHERE b.%s_id = $1 AND b.booking_status = $2 "
      "AND (b.operator = $3 OR EXISTS (SELECT 1 FROM " +
          passengers + " AS p WHERE p.passenger_id = b.passenger_id AND p.operator = $3) OR EXISTS (SELECT 1 FROM " +
          drivers + " AS d WHERE d.driver_id = b.driver_id AND d.operator = $3))",
      bookings);
  driver_bookings_seen = Replace(seen, "driver");
  passenger_bookings_seen = Replace(seen, "passenger");
  first_driver_bookings_seen = driver_bookings_seen + first_rows;
  first_passenger_bookings_seen = passenger_bookings_seen + first_rows;
  // The limit lies inside the subquery, so the count stops at kLargeListing + 1 and no booking
  // columns are sent to the client.
  const auto count_of = [](const std::string& listing) { return "SELECT count(*) FROM (" + listing + ") AS listed"; };
  count_first_driver_bookings = count_of(first_driver_bookings);
  count_first_passenger_bookings = count_of(first_passenger_bookings);
  count_first_driver_bookings_seen = count_of(first_driver_bookings_seen);
  count_first_passenger_bookings_seen = count_of(first_passenger_bookings_seen);
}

// sql_ is built from tables_ and large_listings_ from max_large_listings_; members are initialised
// in declaration order, so each has to be declared after the one it reads. A maximum of 0 listings
// is raised to 1.
PostgresqlStorage::PostgresqlStorage(std::unique_ptr<ConnectionPool> pool, std::string schema,
                                     std::map<std::string, std::string> tables, size_t max_large_listings,
                                     const SearchIndexSettings& search_index)
    : pool_(std::move(pool)),
      schema_(std::move(schema)),
      tables_(std::move(tables)),
      sql_(std::make_unique<const Statements>(tables_)),
      max_large_listings_(std::max<size_t>(max_large_listings, 1)),
      large_listings_(std::make_shared<LargeListingTurns>(max_large_listings_)) {
  // When switched off, index_ stays null, and the methods that use it have to check for that.
  if (search_index.enabled)
    index_ = std::make_unique<SearchIndex>(*pool_, tables_.at("drivers"), sql_->all_drivers, search_index);
  outbox_ = events::OpenOutbox(*pool_, schema_, tables_.at("bookings"));
}

// Defined here because a unique_ptr member needs the complete type to destroy what it holds.
PostgresqlStorage::~PostgresqlStorage() = default;

// Does nothing without a search index.
void PostgresqlStorage::PruneChangeLog() const {
  if (index_ != nullptr) index_->PruneNow();
}

bool PostgresqlStorage::WaitForSearchIndex(std::chrono::milliseconds limit) const {
  // Without an index the answer is false at once, not after the limit.
  return index_ != nullptr && index_->WaitReady(limit);
}

size_t PostgresqlStorage::MaxConnections() const { return pool_->max_connections(); }

Result<void> PostgresqlStorage::Ping() const {
  static const std::string kSelectOne = "SELECT 1";
  Params none;
  auto answer = Run(*pool_, kSelectOne, none);
  // Run's failure wraps the storage error, which alone is passed on; on success the selected value
  // is not looked at.
  if (!answer) return std::unexpected(answer.error().error);
  return {};
}

// Only reads: it opens no connection, and the schema and table names are taken over unchecked,
// even when empty.
PostgresqlSettings ReadPostgresqlSettings(const config::Config& cfg) {
  PostgresqlSettings settings;
  settings.connection = ReadConnectionSettings(cfg);
  settings.schema = cfg.GetString("storage.db.psql.schema");
  settings.drivers_table = cfg.GetString("storage.db.psql.tables.drivers");
  settings.passengers_table = cfg.GetString("storage.db.psql.tables.passengers");
  settings.bookings_table = cfg.GetString("storage.db.psql.tables.bookings");
  settings.max_connections = config::CountOr(cfg, kMaxConnectionsKey, kDefaultMaxConnections);
  settings.acquire_timeout = config::SecondsOr(cfg, kAcquireTimeoutKey, ConnectionPool::kDefaultAcquireTimeout);
  settings.max_large_listings = config::CountOr(cfg, kMaxLargeListingsKey, PostgresqlStorage::kDefaultMaxLargeListings);
  settings.search_index = SearchIndexFrom(cfg);
  return settings;
}

// Fails before any storage exists if the string does not parse or the server does not answer. The
// detailed cause goes to the log and the caller receives only a fixed text.
Result<std::shared_ptr<const PostgresqlStorage>> NewPostgresqlStorage(const PostgresqlSettings& opening) {
  const ConnectionSettings& settings = opening.connection;
  const std::string& schema = opening.schema;
  const std::string& drivers = opening.drivers_table;
  const std::string& passengers = opening.passengers_table;
  const std::string& bookings = opening.bookings_table;

  const std::string conninfo = BuildConnectionString(settings);
  // Setting up the client: the connection string is checked without connecting.
  char* parse_error = nullptr;
  // Both results belong to the caller: the options go back through PQconninfoFree and the error
  // text through PQfreemem. A null result without an error text means that memory ran out.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
  if (options == nullptr) {
    const std::string reason = parse_error != nullptr ? OneLine(parse_error) : std::string("out of memory");
    if (parse_error != nullptr) PQfreemem(parse_error);
    // libpq's message may quote parts of the connection string, hence the redaction.
    logging::Error(kOpeningFailedLog, Redact(reason, settings.password));
    return Fail(Error::Unavailable(std::string(kOpeningFailed)));
  }
  PQconninfoFree(options);

  auto pool =
      std::make_unique<ConnectionPool>(conninfo, settings.password, opening.max_connections, opening.acquire_timeout);
  {
    // The ping: a first connection, and one exchange with the server on it.
    auto lease = pool->Acquire();
    // The lease lives only in this block, so its connection is back in the pool, ready for reuse,
    // before the pool is handed to the storage.
    if (!lease) {
      // Not redacted again: ConnectionPool::Open has already done so for a failed connection.
      logging::Error(kPingFailedLog, lease.error().message());
      return Fail(Error::Unavailable(std::string(kPingFailed)));
    }
    // An empty query makes the full trip to the server without needing any table; its normal
    // answer is PGRES_EMPTY_QUERY. A null result counts as a fatal error.
    ResultPtr pong(PQexec(lease->get(), ""));
    const ExecStatusType status = pong ? PQresultStatus(pong.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      logging::Error(kPingFailedLog, Redact(ResultError(pong.get(), lease->get()).error.message(), settings.password));
      return Fail(Error::Unavailable(std::string(kPingFailed)));
    }
  }

  // The keys are the ones Statements and the constructor look up. Schema "public" and table
  // "drivers" give "public.drivers".
  std::map<std::string, std::string> tables{
      {"drivers", schema + "." + drivers},
      {"bookings", schema + "." + bookings},
      {"passengers", schema + "." + passengers},
  };
  return std::make_shared<const PostgresqlStorage>(std::move(pool), schema, std::move(tables),
                                                   opening.max_large_listings, opening.search_index);
}

}  // namespace kindrel::storage::postgresql
