/*
 * Turns a layout and a schema name into SQL, runs it on the test database, opens a storage on the
 * result, and supplies sample records and captured log lines to check it with. Each schema script
 * runs in one transaction, under either a random name dropped by its owner or a fixed name left in
 * place for later tests. The log sink belongs to the whole process, and its guard ends by
 * installing an empty sink instead of the one it found, so log guards must not overlap.
 */
#include "storage_fixture.hpp"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <boost/json.hpp>

#include "logging/logger.hpp"

namespace kindrel::storage::testing {
namespace {

// `id` and `json` are column types put into the text: with "uuid" and "json" the drivers table
// gets `driver_id uuid PRIMARY KEY` and `car json NOT NULL`. IF NOT EXISTS leaves an existing
// table as it is, so a column changed here reaches a shared schema only after that schema is
// dropped.
std::string OwnLayoutSql(const std::string& s, const std::string& id, const std::string& json) {
  return "CREATE SCHEMA IF NOT EXISTS " + s + ";\n" + "CREATE TABLE IF NOT EXISTS " + s + ".drivers (driver_id " + id +
         " PRIMARY KEY, driver_departure_route " + json +
         " NOT NULL, driver_radius integer NOT NULL, last_name text NOT NULL, first_name text NOT NULL, "
         "grade bigint NOT NULL, alias text NOT NULL, picture text NOT NULL, verified_identity boolean NOT NULL, "
         "preferences " +
         json + " NOT NULL, availabilities_type text NOT NULL, availabilities " + json +
         " NOT NULL, operator text NOT NULL, car " + json + " NOT NULL);\n" + "CREATE TABLE IF NOT EXISTS " + s +
         ".passengers (passenger_id " + id +
         " PRIMARY KEY, alias text NOT NULL, "
         "last_name text NOT NULL, first_name text NOT NULL, grade bigint NOT NULL, picture text NOT NULL, "
         "verified_identity boolean NOT NULL, operator text NOT NULL, preferences " +
         json + " NOT NULL);\n" + "CREATE TABLE IF NOT EXISTS " + s + ".bookings (booking_id " + id +
         " PRIMARY KEY, passenger_id " + id + " NOT NULL, driver_id " + id +
         " NOT NULL, operator text NOT NULL, booking_status text NOT NULL, "
         "departure_address " +
         json + " NOT NULL, destination_address " + json +
         " NOT NULL, pickup_date bigint "
         "NOT NULL, duration bigint NOT NULL, distance double precision NOT NULL);\n";
}

// The drivers change log of the migrations, which every layout of these tests has. The drivers
// table is locked first, so that (re)creating the log of a shared schema waits for other tests'
// writes instead of deadlocking with their triggers.
std::string ChangeLogSql(const std::string& schema) {
  // LOCK TABLE needs a transaction block and holds until its end, so callers put this text between
  // BEGIN and COMMIT, after the statements that create the drivers table.
  return "LOCK TABLE " + schema + ".drivers IN SHARE ROW EXCLUSIVE MODE;\n" +
         kindrel::testing::SchemaFileSql("db/migrations/0002_driver_changes.sql", schema) +
         kindrel::testing::SchemaFileSql("db/migrations/0004_driver_changes_compacted.sql", schema);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream s;
  s << std::hex << rng();
  return s.str();
}

}  // namespace

std::string LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kShipped: return "Shipped";
    case Layout::kVariant: return "UuidJson";
    case Layout::kLoose: return "TextColumns";
  }
  return "Unknown";
}

std::string LayoutSql(const std::string& schema, Layout layout) {
  switch (layout) {
    case Layout::kShipped: return kindrel::testing::ShippedSchemaSql(schema);
    case Layout::kVariant: return OwnLayoutSql(schema, "uuid", "json") + ChangeLogSql(schema);
    case Layout::kLoose: return OwnLayoutSql(schema, "text", "text") + ChangeLogSql(schema);
  }
  return "";
}

// A failure is recorded without stopping the test, and the caller gets an empty string.
std::string Sql(const kindrel::testing::PgSettings& pg, const std::string& sql) {
  auto r = kindrel::testing::Exec(pg, sql);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
  return r.value_or("");
}

int CountRows(const kindrel::testing::PgSettings& pg, const std::string& schema, const std::string& table,
              const std::string& column, const std::string& value) {
  // The cast to text lets one query serve uuid and text columns; a uuid column then compares by
  // its canonical lower-case form with hyphens. After a failed query std::stoi gets "" and throws.
  return std::stoi(
      Sql(pg, "SELECT count(*) FROM " + schema + "." + table + " WHERE " + column + "::text = '" + value + "'"));
}

ScratchSchema::ScratchSchema(const kindrel::testing::PgSettings& pg, Layout layout)
    : pg_(pg), name_("scratch_" + RandomSuffix()) {
  Sql(pg_, "BEGIN; " + LayoutSql(name_, layout) + " COMMIT;");
}

// Calls Exec rather than Sql, so a failed drop does not fail the test; IF EXISTS covers a
// constructor whose script was rolled back.
ScratchSchema::~ScratchSchema() { (void)kindrel::testing::Exec(pg_, "DROP SCHEMA IF EXISTS " + name_ + " CASCADE"); }

std::string SharedSchema(const kindrel::testing::PgSettings& pg, Layout layout) {
  if (layout == Layout::kShipped) return "kindrel";
  const std::string name = layout == Layout::kVariant ? "kindrel_uuid_json" : "kindrel_text_columns";
  // The lock is released by the COMMIT, when the new tables are visible to the next process. IF
  // NOT EXISTS alone is not enough, as two sessions creating the same name at once can still
  // collide.
  Sql(pg, "BEGIN; SELECT pg_advisory_xact_lock(80417); " + LayoutSql(name, layout) + " COMMIT;");
  return name;
}

LocalZone::LocalZone(const char* tz) {
  // Copied before setenv, which may invalidate the pointer from getenv. An unset TZ leaves
  // `saved_` empty, and the destructor then unsets it again, since an empty TZ is a different
  // setting.
  if (const char* v = std::getenv("TZ")) saved_ = v;
  setenv("TZ", tz, 1);
  tzset();
}

LocalZone::~LocalZone() {
  if (saved_) setenv("TZ", saved_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

LogCapture::LogCapture() {
  // The lambda keeps `this`, which stays valid because the mutex makes the class neither copyable
  // nor movable. The lock is for lines written by several threads.
  logging::SetSinkForTest([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { logging::SetSinkForTest({}); }

// Gives a copy taken under the lock, so Messages and ErrorOf can parse while other threads go on
// logging.
std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  for (const auto& line : Lines()) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    const auto* m = !ec && v.is_object() ? v.get_object().if_contains("message") : nullptr;
    // A line that is not JSON or has no text message goes in whole, so the result has one entry
    // per line and a stray line shows up in a comparison.
    out.push_back(m != nullptr && m->is_string() ? std::string(m->get_string()) : line);
  }
  return out;
}

std::optional<std::string> LogCapture::ErrorOf(std::string_view message) const {
  for (const auto& line : Lines()) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) continue;
    const auto* m = v.get_object().if_contains("message");
    if (m == nullptr || !m->is_string() || m->get_string() != message) continue;
    const auto* e = v.get_object().if_contains("error");
    // The first matching line decides: without a text error the answer is empty, even if a later
    // line with the same message has one.
    return e != nullptr && e->is_string() ? std::optional<std::string>(std::string(e->get_string())) : std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<const postgresql::PostgresqlStorage> OpenStorage(const kindrel::testing::PgSettings& pg,
                                                                 const std::string& schema,
                                                                 const std::string& extra_config) {
  // KINDREL_TEST_SEARCH_INDEX=false runs the tests with journey searches that read the whole table.
  std::string config = extra_config;
  // Unset or empty adds nothing. The line is appended directly, so a non-empty `extra_config` must
  // end with a newline.
  if (const char* index = std::getenv("KINDREL_TEST_SEARCH_INDEX"); index != nullptr && *index != 0)
    config += std::string("      search_index: ") + index + "\n";
  auto storage = postgresql::NewPostgresqlStorage(
      postgresql::ReadPostgresqlSettings(*kindrel::testing::StorageConfig(pg, schema, config)));
  EXPECT_TRUE(storage) << storage.error().message();
  if (!storage) return nullptr;
  // Searches are answered from the index from the first one on (where the tables have its change
  // log), and its start-up line is written before a test looks at the log.
  (*storage)->WaitForSearchIndex(std::chrono::seconds(10));
  return *storage;
}

internal::Passenger SamplePassenger() {
  internal::Passenger p;
  p.User = {kindrel::testing::NewUuid(),
            "operator.example",
            "zoe",
            "Zoé",
            "Martin",
            4,
            "https://pictures.example/z",
            "F",
            true};
  p.Preferences = {true, false, true, false, 2};
  return p;
}

internal::BookingRequest SampleBooking(const internal::Passenger& passenger, const internal::Driver& driver,
                                       const std::string& status) {
  internal::BookingRequest b;
  b.ID = kindrel::testing::NewUuid();
  b.Passenger_id = passenger.User.ID;
  b.Driver_id = driver.User.ID;
  b.Status = status;
  b.Operator = "operator.example";
  b.Departure_address = internal::NewPoint(45.75, 4.85, "Place Bellecour");
  b.Destination_address = internal::NewPoint(45.76, 4.83, "Fourvière");
  b.Pickup_date = 1704101400;
  return b;
}

internal::Driver SampleDriver() {
  internal::Driver d;
  d.Driver_departure_address = internal::NewPoint(45.75, 4.85, "Place Bellecour, Lyon");
  d.Radius = 15;
  d.User = {kindrel::testing::NewUuid(), "operator.example", "jo", "Joël", "Durand", 5, "pic", "M", false};
  d.Preferences = {false, true, false, true, 0};
  d.AvailabilitiesType = std::string(internal::kRegular);
  // A Sunday slot in the small hours keeps these drivers out of other tests' searches.
  d.RegularAvailabilities = {{"SUN", "3:00 AM", "3:01 AM"}};
  d.Car = {"Zoe", "Renault"};
  return d;
}

void LayoutTest::SetUp() {
  KINDREL_REQUIRE_POSTGRES();
  pg_ = kindrel::testing::TestPostgres();
  schema_ = SharedSchema(pg_, GetParam());
  storage_ = OpenStorage(pg_, schema_);
  ASSERT_NE(storage_, nullptr);
  // Installed last, so the lines written while opening the storage are not captured. Declared last
  // too, it is destroyed before `storage_`.
  logs_ = std::make_unique<LogCapture>();
}

}  // namespace kindrel::storage::testing
