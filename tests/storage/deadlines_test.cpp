// The waits of the database client are bounded: a statement held up by a lock is cancelled by the
// statement time-out, a caller finding every connection busy gives up at the pool's deadline, and
// a server that never completes the handshake is given up at the connect time-out.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/stalled_listener.hpp"
#include "fixtures/table_lock.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kindrel::testing::FinishesWithin;
using kindrel::testing::TableLock;

// Waits until a session of `application` waits for a lock (the statement that the test holds up).
bool SomeoneWaitsForALock(const kindrel::testing::PgSettings& pg, const std::string& application) {
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    auto waiting = kindrel::testing::Exec(pg, "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                                                  application + "' AND wait_event_type = 'Lock'");
    if (waiting && *waiting != "0") return true;
  }
  return false;
}

class Deadlines : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    // Tables of the test's own: the lock it takes stalls no other test.
    schema_ = std::make_unique<ScratchSchema>(pg_, Layout::kShipped);
    application_ = "kindrel-" + kindrel::testing::NewUuid().substr(0, 8);
  }
  std::shared_ptr<const postgresql::PostgresqlStorage> Open(const std::string& settings) {
    return OpenStorage(pg_, schema_->name(), "      application_name: " + application_ + "\n" + settings);
  }
  std::unique_ptr<TableLock> LockDrivers() {
    auto lock = TableLock::Take(pg_, schema_->name() + ".drivers");
    EXPECT_TRUE(lock) << lock.error().message();
    return lock ? std::move(*lock) : nullptr;
  }

  kindrel::testing::PgSettings pg_;
  std::unique_ptr<ScratchSchema> schema_;
  std::string application_;
};

TEST_F(Deadlines, AStatementHeldUpByALockEndsAtTheStatementTimeout) {
  auto storage = Open("      statement_timeout: 0.5\n");
  ASSERT_NE(storage, nullptr);
  // The service's sessions carry its name.
  EXPECT_EQ(kindrel::testing::Exec(
                pg_, "SELECT count(*) > 0 FROM pg_stat_activity WHERE application_name = '" + application_ + "'"),
            "t");
  auto lock = LockDrivers();
  ASSERT_NE(lock, nullptr);
  const auto start = Clock::now();
  using Reads = std::pair<Result<std::vector<internal::Driver>>, Result<internal::Driver>>;
  auto ended = FinishesWithin<Reads>(10s, [storage] {
    return Reads{storage->GetAllDrivers(1704101400), storage->GetDriver(kindrel::testing::NewUuid())};
  });
  if (!ended) lock->Release();
  ASSERT_TRUE(ended) << "the reads waited on the lock for 10 s";
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(ended->first);
  ASSERT_FALSE(ended->second);
  for (const Error& e : {ended->first.error(), ended->second.error()}) {
    EXPECT_TRUE(e.Contains("statement timeout")) << e.message();
    EXPECT_TRUE(e.Is(ErrorCode::kUnavailable)) << e.message();
  }
  EXPECT_TRUE(ended->second.error().message().starts_with(postgresql::kGetDriverQueryFailed));

  lock->Release();
  EXPECT_TRUE(storage->GetAllDrivers(1704101400));
}

// A booking read held up by a lock ends at the statement time-out once: the joined read is not
// followed by the same reads apart, which would wait as long again.
TEST_F(Deadlines, ABookingReadHeldUpByALockIsNotAskedTwice) {
  auto storage = Open("      statement_timeout: 0.5\n      max_connections: 1\n      search_index: false\n");
  ASSERT_NE(storage, nullptr);
  auto lock = TableLock::Take(pg_, schema_->name() + ".bookings");
  ASSERT_TRUE(lock) << lock.error().message();
  LogCapture logs;
  auto ended = FinishesWithin<Result<internal::Booking>>(
      10s, [storage] { return storage->GetBooking(kindrel::testing::NewUuid()); });
  if (!ended) (*lock)->Release();
  ASSERT_TRUE(ended) << "the read waited on the lock for 10 s";
  ASSERT_FALSE(*ended);
  EXPECT_TRUE(ended->error().Contains("statement timeout")) << ended->error().message();
  EXPECT_TRUE(ended->error().Is(ErrorCode::kUnavailable));
  EXPECT_TRUE(ended->error().message().starts_with(postgresql::kGetBookingFailed)) << ended->error().message();
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{std::string(postgresql::kGetBookingFailed)});
  // The one session of the storage last ran the joined read, not the booking's own select.
  auto last =
      kindrel::testing::Exec(pg_, "SELECT query FROM pg_stat_activity WHERE application_name = '" + application_ + "'");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_NE(last->find("LEFT JOIN"), std::string::npos) << *last;
  (*lock)->Release();
}

TEST_F(Deadlines, ACallerFindingEveryConnectionBusyGivesUpAtThePoolDeadline) {
  auto storage = Open("      max_connections: 1\n      acquire_timeout: 0.5\n");
  ASSERT_NE(storage, nullptr);
  auto passenger = SamplePassenger();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  auto lock = LockDrivers();
  ASSERT_NE(lock, nullptr);
  // The only connection waits on the lock with this search.
  auto search = std::async(std::launch::async, [storage] { return storage->GetAllDrivers(1704101400); });
  ASSERT_TRUE(SomeoneWaitsForALock(pg_, application_));

  LogCapture logs;
  const auto start = Clock::now();
  auto ended = FinishesWithin<Result<internal::Passenger>>(
      10s, [storage, id = passenger.User.ID] { return storage->GetPassenger(id); });
  const auto took = Clock::now() - start;
  if (!ended) lock->Release();
  ASSERT_TRUE(ended) << "the read waited for a connection for 10 s";
  ASSERT_FALSE(*ended) << "read while every connection was busy";
  const Error& error = ended->error();
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(error.message().starts_with(postgresql::kGetPassengerQueryFailed)) << error.message();
  EXPECT_TRUE(error.Contains(postgresql::kAcquireTimedOut)) << error.message();
  EXPECT_TRUE(error.Is(ErrorCode::kUnavailable));
  EXPECT_EQ(logs.ErrorOf(postgresql::kGetPassengerQueryFailed),
            error.message().substr(postgresql::kGetPassengerQueryFailed.size()));

  // Once the lock goes, the held-up search ends and the pool serves again.
  lock->Release();
  EXPECT_TRUE(search.get());
  EXPECT_TRUE(storage->GetPassenger(passenger.User.ID));
}

TEST(ConnectTimeout, AServerThatNeverAnswersTheHandshakeFailsTheOpening) {
  KINDREL_REQUIRE_POSTGRES();
  kindrel::testing::StalledListener silent;
  auto pg = kindrel::testing::TestPostgres();
  pg.port = std::to_string(silent.Port());
  LogCapture logs;
  const auto start = Clock::now();
  auto ended = FinishesWithin<Result<void>>(20s, [pg]() -> Result<void> {
    auto opened = postgresql::NewPostgresqlStorage(postgresql::ReadPostgresqlSettings(
        *kindrel::testing::StorageConfig(pg, "kindrel", "      connect_timeout: 1\n")));
    if (opened) return Fail(Error::Internal("opened a storage on a server that never answered"));
    if (opened.error().message() != postgresql::kPingFailed) return std::unexpected(opened.error());
    return {};
  });
  ASSERT_TRUE(ended) << "still connecting after 20 s";
  EXPECT_TRUE(*ended) << ended->error().message();
  // The client counts whole seconds, and no fewer than two.
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_TRUE(logs.ErrorOf(postgresql::kPingFailedLog).has_value());
}

}  // namespace
}  // namespace kindrel::storage::testing
