#include "support/quiet_trim.hpp"

#include <malloc.h>
#include <time.h>

#include <fstream>
#include <limits>
#include <string>

#include "support/thread_name.hpp"

namespace kindrel {

namespace {

// Free memory an arena keeps at its top before giving it back.
constexpr int kTrimThreshold = 128 << 10;
// What an arena's top keeps once it gives memory back: nothing, so that a load leaves no slack
// behind in each of the arenas its threads used.
constexpr int kTopPad = 0;
// Blocks from this size on are mapped on their own; below, they come from an arena (large answers
// included, so that they cost no mapping each).
constexpr int kMmapThreshold = 4 << 20;

}  // namespace

void BoundAllocator() {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  // No fast bins: a small block freed past the thread's own cache joins its neighbours at once, so
  // that free memory reaches an arena's top only through a free, which gives a large top back.
  mallopt(M_MXFAST, 0);
}

std::chrono::microseconds ProcessCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) +
         std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(ts.tv_nsec));
}

int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int threads = 0;
      status >> threads;
      return threads;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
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
  NameThisThread("kindrel-trim");
  auto last = ProcessCpuTime();
  auto released_at = last;
  int threads_at_release = ProcessThreads();
  std::unique_lock lock(mu_);
  while (!stop_.wait_for(lock, options_.interval, [&] { return stopping_; })) {
    const auto now = ProcessCpuTime();
    const bool quiet = now - last < options_.quiet_cpu;
    last = now;
    if (!quiet) continue;
    const int threads = ProcessThreads();
    if (now - released_at < options_.busy_cpu && threads >= threads_at_release) {
      threads_at_release = threads;  // threads that started since hold nothing yet
      continue;
    }
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    released_at = ProcessCpuTime();  // the release's own CPU does not count as work
    last = released_at;
    threads_at_release = threads;
    ++releases_;
  }
}

}  // namespace kindrel
