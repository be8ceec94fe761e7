/*
 * Checks the structured JSON events and the plain date-prefixed lines, both as text built from a
 * given time and as lines caught by a replacement sink. Tests that install a sink clear it again
 * before they end, since it refers to their local variables. Fatal ends the process, so it runs in
 * a child that the death test starts.
 */
#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace kindrel::logging {
namespace {

TEST(StructuredLog, MembersInOrderWithIntegerTime) {
  EXPECT_EQ(FormatEvent("info", "Running demo", std::nullopt, 1700000000),
            R"({"level":"info","time":1700000000,"message":"Running demo"})");
  EXPECT_EQ(FormatEvent("error", "ping to postgresql failed", "dial: \"refused\"", 5),
            R"({"level":"error","error":"dial: \"refused\"","time":5,"message":"ping to postgresql failed"})");
  // An empty message is left out altogether, as an absent error is.
  EXPECT_EQ(FormatEvent("fatal", "", "listen: in use", 7), R"({"level":"fatal","error":"listen: in use","time":7})");
}

TEST(StructuredLog, EventsReachTheSinkWholeFromManyThreads) {
  std::vector<std::string> lines;
  std::mutex mu;
  SetSinkForTest([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Error("message " + std::to_string(t), "cause");
    });
  for (auto& t : threads) t.join();
  SetSinkForTest({});
  ASSERT_EQ(lines.size(), 800u);
  std::regex shape(R"(\{"level":"error","error":"cause","time":\d+,"message":"message \d"\})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST(PlainLog, LocalDateAndTimePrefix) {
  // Local time is pinned to UTC so that 1704101459 gives 09:30:59 whatever the machine's zone;
  // tzset makes the new TZ take effect.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(PlainPrefix(1704101459), "2024/01/01 09:30:59 ");
  std::string seen;
  SetSinkForTest([&](std::string_view l) { seen = l; });
  PlainLine("GET /bookings FilterBookingsByStatus 1.2ms");
  SetSinkForTest({});
  EXPECT_TRUE(std::regex_match(seen, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /bookings .*)"))) << seen;
}

TEST(StructuredLogDeathTest, FatalWritesThenEndsWithStatusOne) {
  EXPECT_EXIT(Fatal("Terminating", "boom"), ::testing::ExitedWithCode(1),
              R"(\{"level":"fatal","error":"boom","time":[0-9]+,"message":"Terminating"\})");
}

}  // namespace
}  // namespace kindrel::logging
