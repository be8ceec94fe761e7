#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kindrel {

// The allocator keeps what a load freed (an arena per thread that ran it) and would hold it for
// good; this gives it back to the system once the process goes quiet. Every interval it looks at the
// process's CPU time and its thread count: the first interval that used less than `quiet_cpu` after
// a busy stretch releases the free memory of every arena, and so does the first quiet interval after
// threads ended (a thread frees its own caches into its arena as it ends, and the workers a load
// started end only after their idle time, well after the load's own release). During a load it never
// runs, so it costs no throughput.
class QuietTrim {
 public:
  struct Options {
    std::chrono::milliseconds interval = std::chrono::milliseconds(500);
    std::chrono::microseconds quiet_cpu = std::chrono::milliseconds(5);  // per interval
    // CPU spent since the last release before another is worth it.
    std::chrono::microseconds busy_cpu = std::chrono::milliseconds(100);
  };
  explicit QuietTrim(Options options);
  QuietTrim() : QuietTrim(Options{}) {}
  ~QuietTrim();
  QuietTrim(const QuietTrim&) = delete;
  QuietTrim& operator=(const QuietTrim&) = delete;

  // Releases that ran so far.
  int Releases() const;

 private:
  void Watch();

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;
  int releases_ = 0;
  std::thread watcher_;
};

// Bounds what the allocator keeps, before the first thread starts. Left to itself, glibc raises its
// thresholds after the first large block it frees, and then keeps up to twice that block's size free
// at the top of each arena; and small blocks it parks in fast bins are later merged into an arena's
// top without the check that gives a large top back, so that after a load each arena of a thread
// that served it kept up to a megabyte no trim reaches. (Fewer arenas would keep less still, but one
// per core made searches and listings wait on the allocator's locks.)
void BoundAllocator();

// The CPU time the process has used, all its threads together.
std::chrono::microseconds ProcessCpuTime();

// The threads the process has now, 0 when the system does not tell.
int ProcessThreads();

}  // namespace kindrel
