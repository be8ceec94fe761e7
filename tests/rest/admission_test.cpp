// The lanes, rate limits and answer memory that keep one operator from taking the door from others.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "interoperability/kindrel-api/server/admission.hpp"

namespace kindrel::rest {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until opened.
class Gate {
 public:
  // The count goes up before the job blocks, so `ran` tells how many jobs have started, not how
  // many have ended. A job whose gate stays shut ends by itself after 20 seconds.
  std::function<void()> Job(std::atomic<int>& ran) {
    return [this, &ran] {
      ++ran;
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 20s, [&] { return open_; });
    };
  }
  // The gate stays open: a queued job that starts later finds `open_` true and passes without
  // waiting.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls for about ten seconds (2000 times 5 ms) and returns either way without reporting a
// timeout, so callers check the condition again afterwards.
void WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
}

TEST(LaneTest, OneAccountHoldsNoMoreThanItsShareOfWorkersAndQueue) {
  WorkerPool pool(4);
  Gate gate;
  std::atomic<int> ran{0};
  {
    // With a share of 0.5, one account gets two of the four workers and two of the four queue
    // places.
    Lane lane(pool, 4, 4, 0.5);
    // The attacker: two running, two queued, then refused.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(lane.Offer("attacker", gate.Job(ran))) << i;
    EXPECT_FALSE(lane.Offer("attacker", gate.Job(ran)));
    WaitFor([&] { return ran == 2; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(lane.Queued(), 2u);
    // The victim still runs at once.
    std::atomic<bool> victim_ran{false};
    EXPECT_TRUE(lane.Offer("victim", [&] { victim_ran = true; }));
    WaitFor([&] { return victim_ran.load(); });
    EXPECT_TRUE(victim_ran);
    gate.Open();
    // `ran` reaches 4 when the last job starts, so `Running()` must fall to 0 as well before the
    // lane's places are known to be free.
    WaitFor([&] { return ran == 4 && lane.Running() == 0; });
    EXPECT_EQ(ran, 4) << "the queued jobs run once workers come free";
    EXPECT_EQ(lane.Queued(), 0u);
    EXPECT_TRUE(lane.Offer("attacker", [] {})) << "a finished job gives its place back";
    pool.Finish();
  }
}

TEST(LaneTest, AFullLaneRefusesAtOnceWhateverTheAccount) {
  WorkerPool pool(2);
  Gate gate;
  std::atomic<int> ran{0};
  // A share of 1.0 lets one account fill the lane, so what refuses "d" is the lane itself: two
  // jobs running and its one queue place taken.
  Lane lane(pool, 2, 1, 1.0);
  EXPECT_TRUE(lane.Offer("a", gate.Job(ran)));
  EXPECT_TRUE(lane.Offer("b", gate.Job(ran)));
  EXPECT_TRUE(lane.Offer("c", gate.Job(ran)));  // queued
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(lane.Offer("d", gate.Job(ran)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "a refusal does not wait";
  gate.Open();
  WaitFor([&] { return ran == 3 && lane.Running() == 0; });
  EXPECT_EQ(ran, 3);
  pool.Finish();
}

TEST(RequestRateTest, ABurstPassesThenRequestsAreToldWhenToComeBack) {
  RequestRate rate(1, 3, {"free.example.org"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rate.TryTake("a"), 0) << i;
  EXPECT_GE(rate.TryTake("a"), 1);
  EXPECT_EQ(rate.TryTake("b"), 0) << "each operator has a bucket of its own";
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rate.TryTake("free.example.org"), 0) << "marked unlimited";
  RequestRate off(0, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.TryTake("a"), 0) << "a rate of 0 is no limit";
}

TEST(AnswerMemoryTest, AnswersPastTheLimitAreRefusedUntilOthersAreTaken) {
  // 60 + 50 would pass 100 and is refused without being counted, so 40 still fits exactly. Giving
  // back 60 leaves 40, and 50 more makes the final 90.
  AnswerMemory memory(100);
  EXPECT_TRUE(memory.TryTake(60));
  EXPECT_FALSE(memory.TryTake(50));
  EXPECT_TRUE(memory.TryTake(40));
  memory.Give(60);
  EXPECT_TRUE(memory.TryTake(50));
  EXPECT_EQ(memory.Held(), 90u);
}

// One operator's answers hold at most its share of the memory, or a single answer of any size:
// another's still find room.
TEST(AnswerMemoryTest, OneOperatorHoldsAtMostItsShare) {
  // Each operator may hold 50. For "a", 30 + 30 is too much but 30 + 20 is just allowed.
  AnswerMemory memory(100, 0.5);
  EXPECT_TRUE(memory.TryTake(30, "a"));
  EXPECT_FALSE(memory.TryTake(30, "a")) << "past a's half";
  EXPECT_TRUE(memory.TryTake(20, "a"));
  EXPECT_TRUE(memory.TryTake(50, "b"));
  EXPECT_FALSE(memory.TryTake(1, "c")) << "the whole is taken";
  memory.Give(30, "a");
  EXPECT_TRUE(memory.TryTake(30, "a"));
  EXPECT_FALSE(memory.TryTake(1, "b"));
  EXPECT_EQ(memory.Held(), 100u);

  // Holding nothing yet, "a" may take 80. After that even 1 more is refused, though 20 of the
  // whole are free for "b".
  AnswerMemory single(100, 0.5);
  EXPECT_TRUE(single.TryTake(80, "a")) << "a first answer past the share";
  EXPECT_FALSE(single.TryTake(1, "a"));
  EXPECT_TRUE(single.TryTake(20, "b"));
}

}  // namespace
}  // namespace kindrel::rest
