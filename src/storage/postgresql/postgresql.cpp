#include "storage/postgresql/postgresql.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <libpq-fe.h>

#include "logging/logger.hpp"
#include "storage/postgresql/connection_string.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/driver_rows.hpp"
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
constexpr std::string_view kMaxLargeListingsKey = "storage.db.psql.max_large_listings";

std::string Replace(std::string_view format, std::string_view table) {
  std::string out(format);
  out.replace(out.find("%s"), 2, table);
  return out;
}

// Anything but a positive decimal number keeps the default bound.
size_t PositiveSetting(const config::Config& cfg, std::string_view key, size_t fallback) {
  const std::string text = cfg.GetString(std::string(key));
  size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0) return fallback;
  return value;
}

// The index is on unless switched off by "false"; the retention is in seconds.
SearchIndexSettings SearchIndexFrom(const config::Config& cfg) {
  SearchIndexSettings settings;
  const std::string enabled = cfg.GetString(kSearchIndexKey);
  settings.enabled = enabled.empty() || cfg.GetBool(kSearchIndexKey);
  settings.retention = std::chrono::seconds(
      PositiveSetting(cfg, kChangeLogRetentionKey, static_cast<size_t>(settings.retention.count())));
  return settings;
}

}  // namespace

PostgresqlStorage::Statements::Statements(const std::map<std::string, std::string>& tables) {
  const std::string& passengers = tables.at("passengers");
  const std::string& drivers = tables.at("drivers");
  const std::string& bookings = tables.at("bookings");
  create_passenger = Replace(
      "INSERT INTO %s (passenger_id, alias, last_name, first_name, grade, picture, verified_identity, operator, "
      "preferences) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9)",
      passengers);
  update_passenger = Replace(
      "UPDATE %s SET alias = $2, last_name = $3, first_name = $4, grade = $5, picture = $6, verified_identity = $7, "
      "operator = $8, preferences = $9 WHERE passenger_id = $1",
      passengers);
  const std::string passenger_columns = Replace(
      "SELECT alias, last_name, first_name, grade, picture, verified_identity, operator, preferences, passenger_id "
      "FROM %s WHERE ",
      passengers);
  get_passenger = passenger_columns + "passenger_id = $1";
  passengers_among = passenger_columns + "passenger_id = ANY($1)";
  create_driver = Replace(
      "INSERT INTO %s (driver_id,driver_departure_route,driver_radius,last_name,first_name,grade,alias,picture,"
      "verified_identity,preferences,availabilities_type,availabilities,operator , car) "
      "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14)",
      drivers);
  update_driver = Replace(
      "UPDATE %s SET driver_departure_route = $2, driver_radius = $3, last_name = $4, first_name = $5, grade = $6, "
      "alias = $7, picture = $8, verified_identity = $9, preferences = $10, availabilities_type = $11, "
      "availabilities = $12, operator = $13, car = $14 WHERE driver_id = $1",
      drivers);
  const std::string driver_columns = Replace(
      "SELECT driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, verified_identity, "
      "preferences, availabilities_type, availabilities, operator , driver_id , car FROM %s WHERE ",
      drivers);
  get_driver = driver_columns + "driver_id = $1";
  drivers_among = driver_columns + "driver_id = ANY($1)";
  all_drivers = Replace(
      "SELECT driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, "
      "verified_identity, preferences, availabilities_type, availabilities, operator, car FROM %s",
      drivers);
  drivers_by_ids = all_drivers + std::string(kDriversByIds);
  create_booking = Replace(
      "INSERT INTO %s (booking_id , passenger_id , driver_id , operator, booking_status,departure_address,"
      "destination_address,pickup_date,duration,distance) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)",
      bookings);
  get_booking = Replace(
      "SELECT booking_id , passenger_id , driver_id ,  booking_status , departure_address,destination_address,"
      "pickup_date,duration,distance FROM %s WHERE booking_id = $1",
      bookings);
  update_booking_status = Replace("UPDATE %s SET booking_status = $1 WHERE booking_id = $2", bookings);
  const std::string listing = Replace(
      "SELECT booking_id, passenger_id, driver_id, booking_status, departure_address, destination_address, "
      "pickup_date,duration,distance FROM %s WHERE %s_id = $1 AND booking_status = $2",
      bookings);
  driver_bookings = Replace(listing, "driver");
  passenger_bookings = Replace(listing, "passenger");
}

PostgresqlStorage::PostgresqlStorage(std::unique_ptr<ConnectionPool> pool, std::string schema,
                                     std::map<std::string, std::string> tables, size_t max_large_listings,
                                     const SearchIndexSettings& search_index)
    : pool_(std::move(pool)),
      schema_(std::move(schema)),
      tables_(std::move(tables)),
      sql_(std::make_unique<const Statements>(tables_)),
      max_large_listings_(std::max<size_t>(max_large_listings, 1)),
      large_listings_(static_cast<std::ptrdiff_t>(max_large_listings_)) {
  if (search_index.enabled)
    index_ = std::make_unique<SearchIndex>(*pool_, tables_.at("drivers"), sql_->all_drivers, search_index);
}

PostgresqlStorage::~PostgresqlStorage() = default;

bool PostgresqlStorage::WaitForSearchIndex(std::chrono::milliseconds limit) const {
  return index_ != nullptr && index_->WaitReady(limit);
}

size_t PostgresqlStorage::MaxConnections() const { return pool_->max_connections(); }

Result<std::shared_ptr<const PostgresqlStorage>> NewPostgresqlStorage(std::shared_ptr<const config::Config> cfg) {
  ConnectionSettings settings;
  settings.host = cfg->GetString("storage.db.psql.host");
  settings.port = ParsePort(cfg->GetString("storage.db.psql.port"));
  settings.user = cfg->GetString("storage.db.psql.user");
  settings.password = cfg->GetString("storage.db.psql.password");
  settings.dbname = cfg->GetString("storage.db.psql.dbname");
  settings.sslmode = cfg->GetString("storage.db.psql.sslmode");
  const std::string schema = cfg->GetString("storage.db.psql.schema");
  const std::string drivers = cfg->GetString("storage.db.psql.tables.drivers");
  const std::string passengers = cfg->GetString("storage.db.psql.tables.passengers");
  const std::string bookings = cfg->GetString("storage.db.psql.tables.bookings");

  const std::string conninfo = BuildConnectionString(settings);
  // Setting up the client: the connection string is checked without connecting.
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
  if (options == nullptr) {
    const std::string reason = parse_error != nullptr ? OneLine(parse_error) : std::string("out of memory");
    if (parse_error != nullptr) PQfreemem(parse_error);
    logging::Error(kOpeningFailedLog, Redact(reason, settings.password));
    return Fail(std::string(kOpeningFailed));
  }
  PQconninfoFree(options);

  auto pool = std::make_unique<ConnectionPool>(conninfo, settings.password, PositiveSetting(*cfg, kMaxConnectionsKey, kDefaultMaxConnections));
  {
    // The ping: a first connection, and one exchange with the server on it.
    auto lease = pool->Acquire();
    if (!lease) {
      logging::Error(kPingFailedLog, lease.error().message());
      return Fail(std::string(kPingFailed));
    }
    ResultPtr pong(PQexec(lease->get(), ""));
    const ExecStatusType status = pong ? PQresultStatus(pong.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      logging::Error(kPingFailedLog, Redact(ResultError(pong.get(), lease->get()).error.message(), settings.password));
      return Fail(std::string(kPingFailed));
    }
  }

  std::map<std::string, std::string> tables{
      {"drivers", schema + "." + drivers},
      {"bookings", schema + "." + bookings},
      {"passengers", schema + "." + passengers},
  };
  return std::make_shared<const PostgresqlStorage>(
      std::move(pool), schema, std::move(tables),
      PositiveSetting(*cfg, kMaxLargeListingsKey, PostgresqlStorage::kDefaultMaxLargeListings), SearchIndexFrom(*cfg));
}

}  // namespace kindrel::storage::postgresql
