#include "support/quiet_trim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kindrel {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace kindrel
