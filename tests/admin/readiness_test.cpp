// Readiness over a probe of the test's own: answers, failures, a probe that hangs, draining, the
// probing of its own that drives a listener, and many callers at once.

#include "admin/readiness.hpp"

#include <gtest/gtest.h>

#include <string>

#include "logging/logger.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kindrel::admin {
namespace {

using namespace std::chrono_literals;

// A probe whose answer the test sets, which can be told to hang until released.
class FakeProbe {
 public:
  // The call is counted before the wait, so a probe that hangs already shows in calls(). Waiting
  // releases the lock, which lets Fail and Hang in meanwhile. The failure text is read only after
  // the release, so a Fail made during a hang decides that call's answer.
  Result<void> operator()() {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.wait(lock, [&] { return !hang_; });
    // The member Fail hides the free function of the same name inside this class, so the call has
    // to be qualified.
    if (!failure_.empty()) return kindrel::Fail(Error::Unavailable(failure_));
    return {};
  }
  // An empty text clears the failure and makes the probe answer well again.
  void Fail(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  void Hang(bool hang) {
    {
      std::lock_guard lock(mu_);
      hang_ = hang;
    }
    // Notified after the lock is given up, so a woken probe need not wait for it. After Hang(true)
    // the waiters wake, find the condition still false and go on waiting.
    cv_.notify_all();
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string failure_;
  bool hang_ = false;
  int calls_ = 0;
};

// What the listener heard, in order.
class Heard {
 public:
  // The returned function keeps `this`, so a Heard has to outlive the Readiness that calls it. The
  // tests declare it first, which makes it the later one to be destroyed.
  Readiness::Listener listener() {
    return [this](bool ready) {
      std::lock_guard lock(mu_);
      seen_.push_back(ready);
    };
  }
  std::vector<bool> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits until the last value heard is `want`.
  bool WaitFor(bool want) const {
    // Polls about every 10 ms for some 3 s at most. An empty list counts as nothing heard yet.
    for (int i = 0; i < 300; ++i) {
      if (auto s = seen(); !s.empty() && s.back() == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<bool> seen_;
};

TEST(Readiness, ReadyWhileTheProbeAnswersAndSaysWhyNot) {
  FakeProbe probe;
  Heard heard;
  // With an hour between its own probes, no periodic probe falls between the steps below.
  Readiness readiness([&] { return probe(); }, 1s, 1h, heard.listener());
  EXPECT_TRUE(readiness.Check().has_value());
  probe.Fail("connection refused");
  auto down = readiness.Check();
  ASSERT_FALSE(down.has_value());
  // The probe said only "connection refused"; the "database: " in front is added by Readiness.
  EXPECT_EQ(down.error().message(), "database: connection refused");
  probe.Fail("");
  EXPECT_TRUE(readiness.Check().has_value());
  ASSERT_TRUE(heard.WaitFor(true));  // the listener hears right after the callers
  EXPECT_EQ(heard.seen(), (std::vector<bool>{true, false, true})) << "each change heard once";
}

TEST(Readiness, AProbeThatHangsHoldsNoCallerPastTheTimeout) {
  FakeProbe probe;
  // Set before the Readiness exists, so even a probe it starts by itself would hang.
  probe.Hang(true);
  Readiness readiness([&] { return probe(); }, 100ms, 1h, {});
  std::vector<std::thread> callers;
  std::atomic<int> timed_out{0};
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto ready = readiness.Check();
      if (!ready && ready.error().message() == kNoAnswerWithin) ++timed_out;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(timed_out, 8);
  // The eight wait side by side for 100 ms each; the rest of the second is room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(probe.calls(), 1) << "callers share the probe that is pending";
  probe.Hang(false);
  // The released probe answers on another thread, so the first checks may still fail; up to 100
  // tries cover that.
  for (int i = 0; i < 100 && !readiness.Check(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(readiness.Check().has_value());
}

TEST(Readiness, DrainingIsNeverReadyAgain) {
  FakeProbe probe;
  Heard heard;
  Readiness readiness([&] { return probe(); }, 1s, 10ms, heard.listener());
  ASSERT_TRUE(heard.WaitFor(true));
  readiness.BeginDrain();
  EXPECT_TRUE(readiness.Draining());
  auto ready = readiness.Check();
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().message(), kDraining);
  // Counted after the drain began, so the calls beyond this number began after it too. Their probe
  // succeeds, which is what makes a last heard value of false meaningful.
  const int probes = probe.calls();
  for (int i = 0; i < 100 && probe.calls() < probes + 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(probe.calls(), probes + 3) << "probing goes on";
  EXPECT_EQ(heard.seen().back(), false) << "a probe that answers after the drain began changes nothing";
}

TEST(Readiness, ProbesByItselfSoTheListenerFollowsUnasked) {
  FakeProbe probe;
  Heard heard;
  Readiness readiness([&] { return probe(); }, 1s, 10ms, heard.listener());
  EXPECT_TRUE(heard.WaitFor(true));
  probe.Fail("down");
  EXPECT_TRUE(heard.WaitFor(false));
  probe.Fail("");
  EXPECT_TRUE(heard.WaitFor(true));
}

// Each change writes one line, the reason of "not ready" as its error; an unchanged answer writes none.
TEST(Readiness, EachChangeIsOneLineSayingWhy) {
  std::vector<std::string> lines;
  logging::SetSinkForTest([&](std::string_view line) { lines.emplace_back(line); });
  {
    // This scope ends the Readiness before the sink is taken away and the lines are read.
    FakeProbe probe;
    Heard heard;
    Readiness readiness([&] { return probe(); }, 1s, 10ms, heard.listener());
    // Each state is awaited before the next is set; otherwise a failure set and cleared between
    // two probes would leave no line.
    EXPECT_TRUE(heard.WaitFor(true));
    probe.Fail("connection refused");
    EXPECT_TRUE(heard.WaitFor(false));
    probe.Fail("");
    EXPECT_TRUE(heard.WaitFor(true));
    readiness.BeginDrain();
  }
  logging::SetSinkForTest(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(kNowReady), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("error":"database: connection refused")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(kNowNotReady), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(kNowReady), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(R"("level":"info")"), std::string::npos) << "a stop is no error: " << lines[3];
  EXPECT_NE(lines[3].find(std::string(kNowNotReady) + ": draining"), std::string::npos) << lines[3];
}

TEST(Readiness, ManyCallersWhileTheAnswerChanges) {
  FakeProbe probe;
  Heard heard;
  Readiness readiness([&] { return probe(); }, 1s, 1ms, heard.listener());
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; !done; ++i) {
      // Even rounds clear the failure and odd ones set it, at about the pace of the probing.
      probe.Fail(i % 2 ? "down" : "");
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto ready = readiness.Check();
        // Either answer will do. A timeout, or "draining", which cannot come before the callers
        // are joined, would leave the count below 400.
        if (ready || ready.error().message() == "database: down") ++answered;
      }
    });
  for (auto& t : callers) t.join();
  // The drain begins while the flipper still runs, so a good answer can arrive around it; the last
  // value heard must be false all the same.
  readiness.BeginDrain();
  done = true;
  flipper.join();
  EXPECT_EQ(answered, 8 * 50);
  EXPECT_EQ(heard.seen().back(), false);
  const auto seen = heard.seen();
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "only changes are heard";
}

}  // namespace
}  // namespace kindrel::admin
