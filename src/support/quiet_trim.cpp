#include "support/quiet_trim.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>

namespace kindrel {

namespace {

// Free memory an arena keeps at its top before giving it back.
constexpr int kTrimThreshold = 128 << 10;
// Blocks from this size on are mapped on their own; below, they come from an arena (large answers
// included, so that they cost no mapping each).
constexpr int kMmapThreshold = 4 << 20;

}  // namespace

void BoundAllocator() {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

std::chrono::microseconds ProcessCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

QuietTrim::QuietTrim(Options options) : options_(options), watcher_([this] { Watch(); }) {}

QuietTrim::~QuietTrim() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
}

int QuietTrim::Releases() const {
  std::lock_guard lock(mu_);
  return releases_;
}

void QuietTrim::Watch() {
  auto last = ProcessCpuTime();
  auto released_at = last;
  std::unique_lock lock(mu_);
  while (!stop_.wait_for(lock, options_.interval, [&] { return stopping_; })) {
    const auto now = ProcessCpuTime();
    const bool quiet = now - last < options_.quiet_cpu;
    last = now;
    if (!quiet || now - released_at < options_.busy_cpu) continue;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    released_at = ProcessCpuTime();  // the release's own CPU does not count as work
    last = released_at;
    ++releases_;
  }
}

}  // namespace kindrel
