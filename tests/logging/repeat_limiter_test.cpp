#include "logging/repeat_limiter.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/logger.hpp"
#include "logging/repeated_errors.hpp"

namespace kindrel::logging {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatLimiter::Clock;

// How many of `count` identical lines, one every `spacing`, are written.
size_t Written(RepeatLimiter& limiter, Clock::time_point& now, size_t count, std::chrono::milliseconds spacing) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i, now += spacing)
    if (limiter.Admit("get booking failed", "connection refused", now).write) ++written;
  return written;
}

TEST(RepeatLimiter, WritesABurstWholeAndLeavesOutTheRestOfAFlood) {
  struct Case {
    const char* name;
    size_t lines;
    std::chrono::milliseconds spacing;
    size_t written;
  };
  const std::vector<Case> cases = {
      {"a burst within the limit", 5, 100ms, 5},
      {"a flood within one window", 10000, 0ms, 5},
      {"a flood over three windows", 3000, 10ms, 15},  // 30 s: 5 in each 10 s window
      {"lines further apart than a window", 20, 10s, 20},
  };
  for (const Case& c : cases) {
    // A fresh limiter for each case, because the cases log the same line and would otherwise share
    // its count. With 10 s spacing each line falls exactly at the end of the previous window,
    // which already counts as over, so all 20 are written.
    RepeatLimiter limiter({.burst = 5, .window = 10s});
    Clock::time_point now{};
    EXPECT_EQ(Written(limiter, now, c.lines, c.spacing), c.written) << c.name;
  }
}

TEST(RepeatLimiter, CountsWhatEachWindowLeftOutOnceItIsOver) {
  RepeatLimiter limiter({.burst = 2, .window = 10s});
  Clock::time_point start{};
  auto now = start;
  ASSERT_EQ(Written(limiter, now, 50, 0ms), 2u);
  EXPECT_EQ(limiter.NextSummaryDue(), start + 10s);
  EXPECT_TRUE(limiter.TakeEnded(start + 9s).empty());
  auto ended = limiter.TakeEnded(start + 10s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].message, "get booking failed");
  EXPECT_EQ(ended[0].error, "connection refused");
  EXPECT_EQ(ended[0].count, 48u);
  EXPECT_TRUE(limiter.TakeEnded(start + 20s).empty());
  EXPECT_FALSE(limiter.NextSummaryDue());
}

TEST(RepeatLimiter, ALineAfterItsWindowBringsTheSummaryFirst) {
  RepeatLimiter limiter({.burst = 1, .window = 1s});
  Clock::time_point now{};
  EXPECT_TRUE(limiter.Admit("m", std::nullopt, now).write);
  auto first_left_out = limiter.Admit("m", std::nullopt, now);
  EXPECT_FALSE(first_left_out.write);
  EXPECT_TRUE(first_left_out.first_left_out);
  auto second_left_out = limiter.Admit("m", std::nullopt, now);
  EXPECT_FALSE(second_left_out.first_left_out);
  // Two seconds is past the 1 s window, so this line is written and also carries the count of the
  // 2 left out before it.
  auto next = limiter.Admit("m", std::nullopt, now + 2s);
  EXPECT_TRUE(next.write);
  ASSERT_TRUE(next.ended);
  EXPECT_EQ(next.ended->count, 2u);
  EXPECT_FALSE(next.ended->error);
}

TEST(RepeatLimiter, LinesDifferingInMessageOrErrorAreCountedApart) {
  RepeatLimiter limiter({.burst = 1, .window = 10s});
  Clock::time_point now{};
  // An absent error and an empty one make different lines. The last entry guards the key: were
  // message and error joined with \x1f, it would collide with message a and an empty error.
  for (const auto& [message, error] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"a", std::nullopt}, {"a", ""}, {"a", "x"}, {"b", "x"}, {"a\x1f", std::nullopt}})
    EXPECT_TRUE(limiter.Admit(message, error, now).write) << message << " / " << error.value_or("<none>");
  EXPECT_FALSE(limiter.Admit("a", "x", now).write);
}

TEST(RepeatLimiter, TracksABoundedNumberOfDistinctLines) {
  RepeatLimiter limiter({.burst = 1, .window = 10s}, 3);
  Clock::time_point now{};
  for (const char* m : {"a", "b", "c"}) ASSERT_TRUE(limiter.Admit(m, std::nullopt, now).write);
  // Beyond the bound a line is written untracked, so it is never left out.
  EXPECT_TRUE(limiter.Admit("d", std::nullopt, now).write);
  EXPECT_TRUE(limiter.Admit("d", std::nullopt, now).write);
  // Windows that are over make room again.
  EXPECT_TRUE(limiter.Admit("d", std::nullopt, now + 10s).write);
  EXPECT_FALSE(limiter.Admit("d", std::nullopt, now + 10s).write);
}

// With the default limits, lines that repeat at the pace of ordinary failures are all written (each
// failure keeps its lines), and only hundreds a second are a flood, whose summary counts the rest.
TEST(RepeatLimiter, TheDefaultsSummariseOnlyAFlood) {
  RepeatLimiter limiter(RepeatLimits{});
  const auto start = RepeatLimiter::Clock::now();
  size_t written = 0;
  // Two failures that write the same pair of lines, 50 times each within a few seconds.
  for (int i = 0; i < 50; ++i)
    for (const char* message :
         {"Postgresql Storage GetPassenger Error querying data from the database", "Error reading the booking"})
      written += limiter.Admit(message, "sql: no rows in result set", start + i * 60ms).write;
  EXPECT_EQ(written, 100u);
  // A flood: 10000 in half a second.
  const auto flood = start + 10s;
  size_t flood_written = 0;
  for (int i = 0; i < 10000; ++i)
    flood_written += limiter.Admit("get booking failed", "connection refused", flood + i * 50us).write;
  EXPECT_EQ(flood_written, 200u);
  const auto ended = limiter.TakeEnded(flood + 2s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].count, 9800u);
}

// The process-wide limiter: a flood writes its burst at once and, when its window ends, one line
// with the count, without waiting for another line to come.
TEST(RepeatableError, SummarisesAFloodWhenItsWindowEnds) {
  // The summary arrives while this thread only sleeps, so the sink also runs on another thread and
  // the vector needs the lock.
  std::mutex mu;
  std::vector<std::string> lines;
  SetSinkForTest([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  LimitRepeatedErrors({.burst = 3, .window = 300ms});
  for (int i = 0; i < 1000; ++i) RepeatableError("get booking failed", "connection refused");
  RepeatableError("another failure");
  auto count = [&] {
    std::lock_guard lock(mu);
    return lines.size();
  };
  // Three lines of the flood plus the other failure, which has an allowance of its own; the
  // remaining 997 are only counted so far.
  EXPECT_EQ(count(), 4u);
  for (auto until = Clock::now() + 5s; count() < 5 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  SetSinkForTest({});
  // The limiter outlives this test, so a burst this large keeps it from leaving out lines of later
  // tests.
  LimitRepeatedErrors({.burst = 1000000, .window = 1ms});
  ASSERT_EQ(lines.size(), 5u);
  const auto summary = boost::json::parse(lines[4]).as_object();
  EXPECT_EQ(summary.at("level"), "error");
  EXPECT_EQ(summary.at("error"), "connection refused");
  EXPECT_EQ(summary.at("message").as_string(), LeftOutMessage("get booking failed", 997));
  EXPECT_EQ(LeftOutMessage("get booking failed", 997), "get booking failed (997 more identical lines left out)");
}

}  // namespace
}  // namespace kindrel::logging
