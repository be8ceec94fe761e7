#pragma once

// Shared pieces of the storage tests: the two table layouts, schemas of a test's own, a storage on
// them, and the log lines it writes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "internal/records.hpp"
#include "storage/postgresql/postgresql.hpp"

namespace kindrel::storage::testing {

// kShipped: the checkout's db/schema.sql (text IDs, jsonb). kVariant: uuid IDs and json columns.
// kLoose: text IDs and text JSON columns, so that rows holding text that is not JSON can be stored.
enum class Layout { kShipped, kVariant, kLoose };
std::string LayoutName(Layout layout);

// The statements that create the three tables of `layout` in `schema`.
std::string LayoutSql(const std::string& schema, Layout layout);

// A schema of the test's own, dropped with everything in it at the end of the test.
class ScratchSchema {
 public:
  ScratchSchema(const kindrel::testing::PgSettings& pg, Layout layout);
  ~ScratchSchema();
  const std::string& name() const { return name_; }

 private:
  kindrel::testing::PgSettings pg_;
  std::string name_;
};

// The schema that every test of a layout shares: "kindrel" as loaded by the test script, or the
// variant layout, created once (parallel test processes take turns through an advisory lock).
std::string SharedSchema(const kindrel::testing::PgSettings& pg, Layout layout);

// Sets the process's local time zone while it lives and restores the previous one.
class LocalZone {
 public:
  explicit LocalZone(const char* tz);
  ~LocalZone();

 private:
  std::optional<std::string> saved_;
};

// Every structured log line written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  // The "message" of every line, in order.
  std::vector<std::string> Messages() const;
  // The "error" of the first line with this message, if there is one.
  std::optional<std::string> ErrorOf(std::string_view message) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

std::shared_ptr<const postgresql::PostgresqlStorage> OpenStorage(const kindrel::testing::PgSettings& pg,
                                                                 const std::string& schema,
                                                                 const std::string& extra_config = "");

// A valid passenger and a valid "REGULAR" driver with fresh IDs.
internal::Passenger SamplePassenger();
internal::Driver SampleDriver();
// A valid booking of that passenger with that driver, with a fresh ID.
internal::BookingRequest SampleBooking(const internal::Passenger& passenger, const internal::Driver& driver,
                                       const std::string& status = "WAITING_CONFIRMATION");

// Runs SQL on the test database, failing the test when it fails.
std::string Sql(const kindrel::testing::PgSettings& pg, const std::string& sql);
// Number of rows of `schema.table` whose `column` holds `value`.
int CountRows(const kindrel::testing::PgSettings& pg, const std::string& schema, const std::string& table,
              const std::string& column, const std::string& value);

// Base of the tests that run once per table layout on the layout's shared schema.
class LayoutTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override;
  int Count(const std::string& table, const std::string& column, const std::string& value) const {
    return CountRows(pg_, schema_, table, column, value);
  }

  kindrel::testing::PgSettings pg_;
  std::string schema_;
  std::shared_ptr<const postgresql::PostgresqlStorage> storage_;
  std::unique_ptr<LogCapture> logs_;
};

inline std::string LayoutParamName(const ::testing::TestParamInfo<Layout>& info) { return LayoutName(info.param); }

}  // namespace kindrel::storage::testing
