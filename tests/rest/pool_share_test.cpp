// The database pool's bound on the REST door's requests waiting for a connection: past it, or past
// one operator's share of it, a request is refused at once and told so, rather than queued.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "storage/postgresql/pool.hpp"

namespace kindrel::storage::postgresql {
namespace {

using namespace std::chrono_literals;

TEST(PoolShareTest, CallersPastTheirShareOfTheWaitAreRefusedAtOnce) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ConnectionPool pool(pg.ConnInfo(), pg.password, 1, 20s);
  auto held = pool.Acquire();
  ASSERT_TRUE(held.has_value()) << held.error().message();

  // One of the attacker's requests waits for the only connection: its share of two waiting.
  std::promise<void> waiting;
  auto first = std::async(std::launch::async, [&] {
    PoolCaller caller{.account = "attacker.example.org", .max_waiting = 2, .share = 0.5};
    PoolCallerScope scope(caller);
    waiting.set_value();
    auto lease = pool.Acquire();
    return lease.has_value() && !caller.refused;
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(200ms);  // in its wait

  {
    PoolCaller caller{.account = "attacker.example.org", .max_waiting = 2, .share = 0.5};
    PoolCallerScope scope(caller);
    const auto before = std::chrono::steady_clock::now();
    auto refused = pool.Acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), ErrorCode::kUnavailable);
    EXPECT_EQ(refused.error().message(), kTooManyWaiting);
    EXPECT_TRUE(caller.refused);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "refused without waiting";
  }
  // Another operator still gets its place in the wait, and the connection after the first.
  auto second = std::async(std::launch::async, [&] {
    PoolCaller caller{.account = "victim.example.org", .max_waiting = 2, .share = 0.5};
    PoolCallerScope scope(caller);
    auto lease = pool.Acquire();
    return lease.has_value() && !caller.refused;
  });
  std::this_thread::sleep_for(200ms);
  { auto release = std::move(*held); }
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Callers that are no door's are never refused for the bound.
  EXPECT_TRUE(pool.Acquire().has_value());
}

}  // namespace
}  // namespace kindrel::storage::postgresql
