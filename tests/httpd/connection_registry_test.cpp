// The connection registry: the cap, the allowance of connections without an account, and each
// account's own cap, each making room by evicting the longest idle connection it may.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "httpd/connection_registry.hpp"

namespace kindrel::httpd {
namespace {

class Connection : public IdleConnection, public std::enable_shared_from_this<Connection> {
 public:
  void Evict() override { evicted = true; }
  bool evicted = false;
};

TEST(ConnectionAccountsTest, ConnectionsWithoutKeyShareASmallAllowance) {
  ConnectionRegistry registry(ConnectionCaps{.total = 10, .per_operator = 5, .keyless = 2});
  std::vector<std::shared_ptr<Connection>> silent;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(registry.TryOpen());
    silent.push_back(std::make_shared<Connection>());
    registry.MarkIdle(silent.back());
  }
  // A third silent one takes the place of the longest idle one.
  ASSERT_TRUE(registry.TryOpen());
  EXPECT_TRUE(silent[0]->evicted);
  EXPECT_FALSE(silent[1]->evicted);
  registry.Closed(*silent[0]);                 // as the evicted connection does
  auto busy = std::make_shared<Connection>();  // the third, busy with its first request
  registry.MarkBusy(*silent[1]);
  EXPECT_FALSE(registry.TryOpen()) << "with none of them idle, a new one is refused";
  // Once it brings a key it leaves the allowance.
  EXPECT_TRUE(registry.Identify(*busy, "victim.example.org"));
  EXPECT_EQ(registry.OpenOf("victim.example.org"), 1u);
  EXPECT_TRUE(registry.TryOpen());
}

TEST(ConnectionAccountsTest, OneOperatorCannotFillTheCap) {
  ConnectionRegistry registry(ConnectionCaps{.total = 10, .per_operator = 3, .keyless = 10});
  std::vector<std::shared_ptr<Connection>> held;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(registry.TryOpen());
    held.push_back(std::make_shared<Connection>());
    ASSERT_TRUE(registry.Identify(*held.back(), "attacker.example.org")) << i;
  }
  ASSERT_TRUE(registry.TryOpen());
  auto fourth = std::make_shared<Connection>();
  EXPECT_FALSE(registry.Identify(*fourth, "attacker.example.org")) << "every one of its connections is busy";
  registry.Closed(*fourth);
  registry.MarkIdle(held[0]);
  ASSERT_TRUE(registry.TryOpen());
  auto fifth = std::make_shared<Connection>();
  EXPECT_TRUE(registry.Identify(*fifth, "attacker.example.org"));
  EXPECT_TRUE(held[0]->evicted) << "its own longest idle connection makes room";
  ASSERT_TRUE(registry.TryOpen());
  auto victim = std::make_shared<Connection>();
  EXPECT_TRUE(registry.Identify(*victim, "victim.example.org"));
}

}  // namespace
}  // namespace kindrel::httpd
