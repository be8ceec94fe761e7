/*
 * Puts a storage's connection pool under strain: once by stopping and starting the server beneath
 * it, once by giving its database user fewer connections than there are callers. The first test
 * runs a cluster of its own, since it stops the server; the second uses the common test server
 * with a temporary role. Both use threads to have several operations under way at once.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/postgresql/messages.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

// The database goes down under a running storage and comes back: operations fail meanwhile, then
// work again through the same storage.
TEST(Recovery, OperationsWorkAgainAfterTheDatabaseRestarts) {
  KINDREL_REQUIRE_POSTGRES();
  auto cluster = kindrel::testing::PrivateCluster::Create();
  ASSERT_TRUE(cluster) << cluster.error().message();
  // Refers into the cluster, which is declared before the storage and so outlives it.
  const auto& pg = (*cluster)->settings();
  auto storage = OpenStorage(pg, "kindrel", "      max_connections: 4\n");
  ASSERT_NE(storage, nullptr);
  auto passenger = SamplePassenger();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  // Several idle connections in the pool, all of which the restart breaks.
  std::vector<std::thread> readers;
  // As many readers as the pool may have connections, so that it has reason to open more than one.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_TRUE(storage->GetPassenger(passenger.User.ID)); });
  for (auto& t : readers) t.join();

  ASSERT_TRUE((*cluster)->Stop());
  {
    LogCapture logs;
    auto read = storage->GetPassenger(passenger.User.ID);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with(postgresql::kGetPassengerQueryFailed));
    // An outage must not look like a passenger who does not exist.
    EXPECT_FALSE(read.error().message().ends_with(kNoRows)) << read.error().message();
    EXPECT_EQ(read.error().code(), ErrorCode::kUnavailable) << read.error().message();
    auto created = storage->CreatePassenger(SamplePassenger());
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().message().starts_with(postgresql::kCreatePassengerTexts.write_failed));
    EXPECT_FALSE(storage->GetAllDrivers(1704101400));
    EXPECT_FALSE(storage->FilterUserBookingsByStatus("passenger", "CONFIRMED", passenger.User.ID));
    for (const auto& line : logs.Lines()) EXPECT_EQ(line.find(pg.password), std::string::npos) << line;
  }

  ASSERT_TRUE((*cluster)->Start());
  // The first call after the restart has to succeed, as the test does not retry.
  auto read = storage->GetPassenger(passenger.User.ID);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->User.Alias, passenger.User.Alias);
  EXPECT_TRUE(storage->CreatePassenger(SamplePassenger()));
  EXPECT_TRUE(storage->GetAllDrivers(1704101400));
  EXPECT_TRUE(storage->FilterUserBookingsByStatus("passenger", "CONFIRMED", passenger.User.ID));
}

// A database user allowed two connections: a storage bounded to two never asks for a third, so
// many concurrent callers all succeed by waiting their turn.
TEST(Recovery, PoolStaysWithinItsBoundUnderLoad) {
  KINDREL_REQUIRE_POSTGRES();
  const auto admin = kindrel::testing::TestPostgres();
  const std::string schema = SharedSchema(admin, Layout::kShipped);
  // Roles belong to the whole server and not to a schema, so a random suffix keeps runs from
  // colliding.
  std::string role = "limited_" + kindrel::testing::NewUuid().substr(0, 8);
  Sql(admin, "CREATE ROLE " + role + " LOGIN PASSWORD 'limited pass' CONNECTION LIMIT 2; GRANT USAGE ON SCHEMA " +
                 schema + " TO " + role + "; GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA " + schema + " TO " +
                 role);
  auto limited = admin;
  limited.user = role;
  limited.password = "limited pass";
  {
    // The block closes the storage before its role is dropped.
    auto storage = OpenStorage(limited, schema, "      max_connections: 2\n");
    ASSERT_NE(storage, nullptr);
    auto passenger = SamplePassenger();
    auto driver = SampleDriver();
    ASSERT_TRUE(storage->CreatePassenger(passenger));
    ASSERT_TRUE(storage->CreateDriver(driver));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(storage->CreateBooking(SampleBooking(passenger, driver, "CONFIRMED")));
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    // Eight callers make ten calls each, 80 in all, over two connections; a third connection would
    // be refused by the server and counted as a failure.
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int k = 0; k < 5; ++k) {
          auto listed = storage->FilterUserBookingsByStatus("passenger", "CONFIRMED", passenger.User.ID);
          // The size is read only when the listing succeeded; it must hold the 12 bookings made
          // above.
          if (!listed || listed->size() != 12) ++failures;
          if (!storage->GetDriver(driver.User.ID)) ++failures;
        }
      });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
  // DROP OWNED also takes back the rights granted to the role, without which DROP ROLE would be
  // refused.
  Sql(admin, "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace kindrel::storage::testing
