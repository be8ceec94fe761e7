/*
 * Checks when QuietTrim gives memory back, by counting its releases after stretches of work and of
 * sleep. The tests run in real time, so each sleep spans several 100 ms intervals to leave room
 * for one that is partly busy.
 */
#include "support/quiet_trim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kindrel {
namespace {

using namespace std::chrono_literals;

// Waits on the CPU time of the process instead of the wall clock, so a loaded machine still does
// the full amount of work. The volatile sink keeps the compiler from removing the loop.
void BurnCpu(std::chrono::microseconds amount) {
  const auto until = ProcessCpuTime() + amount;
  volatile unsigned sink = 0;
  while (ProcessCpuTime() < until)
    for (int i = 0; i < 1000; ++i) sink = sink + static_cast<unsigned>(i);
}

TEST(QuietTrimTest, ReleasesOnceAfterABusyStretchAndNeverWhileBusy) {
  QuietTrim trim({.interval = 100ms, .quiet_cpu = 2ms, .busy_cpu = 20ms});
  BurnCpu(500ms);
  EXPECT_EQ(trim.Releases(), 0) << "a busy process is never trimmed";
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(trim.Releases(), 1) << "the first quiet interval after work releases";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(trim.Releases(), 1) << "a quiet process with nothing new to give back is left alone";
}

TEST(QuietTrimTest, ReleasesAgainOnceThreadsEndedInTheQuiet) {
  std::mutex mu;
  std::condition_variable cv;
  bool leave = false;
  std::thread worker([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return leave; });
  });
  QuietTrim trim({.interval = 100ms, .quiet_cpu = 2ms, .busy_cpu = 20ms});
  BurnCpu(200ms);
  // The worker is still blocked here, so this first release cannot include anything freed by its
  // end.
  std::this_thread::sleep_for(350ms);
  ASSERT_EQ(trim.Releases(), 1);
  std::thread idle([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return leave; });
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(trim.Releases(), 1) << "a thread that starts in the quiet holds nothing to give back";
  {
    // The flag changes under the mutex the waiters check it with, so neither can miss it. The
    // inner scope unlocks before they are woken.
    std::lock_guard lock(mu);
    leave = true;
  }
  cv.notify_all();
  worker.join();
  idle.join();
  // Both threads have been joined and no CPU was burnt since, so only their ending can bring the
  // second release.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(trim.Releases(), 2) << "what the ended threads freed goes back in the next quiet interval";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(trim.Releases(), 2);
}

}  // namespace
}  // namespace kindrel
