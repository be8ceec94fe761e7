// Database waits seen from the REST door: with every connection held up by a lock, requests end at
// the pool's deadline with the answers of any other database failure instead of hanging, and
// requests held up never stop the door from serving the others.

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/table_lock.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;
using kindrel::testing::FinishesWithin;
using kindrel::testing::NewUuid;

Call AuthorizedGet(const std::string& target) { return Call{"GET", target, {Bearer(kKeyA)}, "", false}; }

class PoolDeadline : public RestServerTest {
 protected:
  void SetUp() override {
    ::setenv("STORAGE_DB_PSQL_MAX_CONNECTIONS", "1", 1);
    ::setenv("STORAGE_DB_PSQL_ACQUIRE_TIMEOUT", "0.5", 1);
    // Searches read the drivers table, so that one waits on its lock holding the connection.
    ::setenv("STORAGE_DB_PSQL_SEARCH_INDEX", "false", 1);
    RestServerTest::SetUp();
  }
  void TearDown() override {
    RestServerTest::TearDown();
    ::unsetenv("STORAGE_DB_PSQL_MAX_CONNECTIONS");
    ::unsetenv("STORAGE_DB_PSQL_ACQUIRE_TIMEOUT");
    ::unsetenv("STORAGE_DB_PSQL_SEARCH_INDEX");
  }
  std::string SearchTarget() const {
    return "/driver_journeys?operator=" + kOperatorA + "&departureLat=45.19&departureLng=5.72&departureDate=1704101400";
  }
};

TEST_F(PoolDeadline, RequestsEndWithTheDatabaseFailureAnswers) {
  auto lock = kindrel::testing::TableLock::Take(pg_, schema_ + ".drivers");
  ASSERT_TRUE(lock) << lock.error().message();
  // This search holds the only connection, waiting on the lock.
  const int p = port();
  const std::string search = SearchTarget();
  auto held = std::async(std::launch::async, [p, search] { return Send(p, AuthorizedGet(search)); });
  for (int i = 0; i < 500 && Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                                 "'%" +
                                 schema_ + ".drivers%'") == "0";
       ++i)
    std::this_thread::sleep_for(10ms);

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/bookings/" + NewUuid() + "?operator=" + kOperatorA, 500, "\"GetBookings internal server error\"\n"},
      {search, 500, ""},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = FinishesWithin<Answer>(10s, [p, target = c.target] { return Send(p, AuthorizedGet(target)); });
    if (!answer) (*lock)->Release();
    ASSERT_TRUE(answer) << c.target << " still unanswered after 10 s";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->body, c.body) << c.target;
  }

  (*lock)->Release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(Get("/bookings/" + NewUuid() + "?operator=" + kOperatorA).status, 400);
}

// Requests that wait on the database may run on the I/O threads, but never on all of them: with
// many such requests held up by a lock, the door still reads and answers requests that need no
// database.
using HeldRequests = RestServerTest;

TEST_F(HeldRequests, LeaveTheDoorAnsweringWhatNeedsNoDatabase) {
  auto lock = kindrel::testing::TableLock::Take(pg_, schema_ + ".bookings");
  ASSERT_TRUE(lock) << lock.error().message();
  const int p = port();
  constexpr int kHeld = 24;
  std::vector<std::future<Answer>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::async(std::launch::async, [p] {
      return Send(p, AuthorizedGet("/bookings/" + NewUuid() + "?operator=" + kOperatorA));
    }));
  }
  for (int i = 0; i < 500 && Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                                 "'%" +
                                 schema_ + ".bookings%'") != std::to_string(kHeld);
       ++i)
    std::this_thread::sleep_for(10ms);

  auto refused = FinishesWithin<Answer>(5s, [p] { return Send(p, Call{"GET", "/bookings/x", {}, "", false}); });
  (*lock)->Release();
  ASSERT_TRUE(refused) << "a request without a key was not answered while others waited on the database";
  EXPECT_EQ(refused->status, 401);
  for (auto& h : held) EXPECT_EQ(h.get().status, 400);
}

}  // namespace
}  // namespace kindrel::rest::testing
