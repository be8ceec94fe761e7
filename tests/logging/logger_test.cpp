/*
 * Checks the text of log lines and how they reach their destination, including from many threads
 * at once. FormatEvent and PlainPrefix are tested as plain functions with given times. Other tests
 * catch lines through a test sink, or send standard error to a file to see the real output. The
 * sink, the time zone and standard error belong to the whole process, so a test that puts in a
 * sink must take it out again.
 */
#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kindrel::logging {
namespace {

TEST(StructuredLog, MembersInOrderWithIntegerTime) {
  EXPECT_EQ(FormatEvent("info", "Running demo", std::nullopt, 1700000000),
            R"({"level":"info","time":1700000000,"message":"Running demo"})");
  // The error stands between level and time and has its quotes escaped; without one the member is
  // missing, as is an empty message.
  EXPECT_EQ(FormatEvent("error", "ping to postgresql failed", "dial: \"refused\"", 5),
            R"({"level":"error","error":"dial: \"refused\"","time":5,"message":"ping to postgresql failed"})");
  EXPECT_EQ(FormatEvent("fatal", "", "listen: in use", 7), R"({"level":"fatal","error":"listen: in use","time":7})");
}

TEST(StructuredLog, EventsReachTheSinkWholeFromManyThreads) {
  std::vector<std::string> lines;
  std::mutex mu;
  SetSinkForTest([&](std::string_view l) {
    // The lock keeps lines intact even if several threads are in the sink at once.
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
  // Local time becomes UTC, so 1704101459 gives 09:30:59 on any machine; tzset makes the C library
  // read the new value.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(PlainPrefix(1704101459), "2024/01/01 09:30:59 ");
  std::string seen;
  SetSinkForTest([&](std::string_view l) { seen = l; });
  PlainLine("GET /bookings FilterBookingsByStatus 1.2ms");
  SetSinkForTest({});
  EXPECT_TRUE(std::regex_match(seen, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /bookings .*)"))) << seen;
}

// Standard error goes to a file while the test runs; Text() reads what reached it.
class StderrFile {
 public:
  // The duplicate keeps the real standard error open, so the destructor can put it back.
  StderrFile() : saved_(::dup(STDERR_FILENO)) {
    // mkstemp replaces the X's in place, so the name must be a writable array and is copied
    // afterwards.
    char name[] = "/tmp/kindrel-stderr.XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int saved_;
  std::string path_;
};

TEST(PlainLog, LinesFromManyThreadsReachStandardErrorWholeAndInTheirThreadsOrder) {
  constexpr int kThreads = 8, kLines = 2000;
  StderrFile err;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string padding(static_cast<size_t>(t) * 40, 'x');  // lines of several lengths
      for (int i = 0; i < kLines; ++i) {
        // Alternating the two kinds of line shows that the order holds between them, not just
        // within one kind.
        if (i % 2 == 0) PlainLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
        else Error("thread " + std::to_string(t) + " line " + std::to_string(i), "cause");
      }
    });
  for (auto& t : threads) t.join();
  // Lines still held back must reach the file before it is read.
  FlushLines();
  std::istringstream lines(err.Text());
  const std::regex plain(R"re(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d) line (\d+) x*)re");
  const std::regex event(R"re(\{"level":"error","error":"cause","time":\d+,"message":"thread (\d) line (\d+)"\})re");
  std::map<int, int> next;  // by thread, the line expected next
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, plain) || std::regex_match(line, m, event)) << line;
    const int thread = std::stoi(m[1]), at = std::stoi(m[2]);
    // An entry starts at 0, so a lost, doubled or swapped line fails here.
    ASSERT_EQ(at, next[thread]) << "thread " << thread << "'s lines out of order";
    next[thread] = at + 1;
  }
  EXPECT_EQ(count, kThreads * kLines) << "every line written once";
}

TEST(StructuredLogDeathTest, FatalWritesThenEndsWithStatusOne) {
  // The call runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(Fatal("Terminating", "boom"), ::testing::ExitedWithCode(1),
              R"(\{"level":"fatal","error":"boom","time":[0-9]+,"message":"Terminating"\})");
}

}  // namespace
}  // namespace kindrel::logging
