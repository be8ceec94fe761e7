#pragma once

// How many handlers may run on the I/O threads themselves at once.

#include <atomic>

namespace kindrel::httpd {

// A handler run where its request was read costs no hand-over to a worker and back (two thread
// wake-ups, most of a short request's cost), but holds that I/O thread while it waits on the
// database. The budget keeps at least one I/O thread free of handlers, so accepting, reading,
// writing and every connection's deadlines go on even while the database keeps all of them waiting;
// a request past the budget goes to the worker pool as usual.
class InlineBudget {
 public:
  explicit InlineBudget(int io_threads) : limit_(io_threads - 1) {}

  // A turn to run on the calling I/O thread, or false when every one is taken.
  bool TryTake() {
    if (limit_ <= 0) return false;
    if (taken_.fetch_add(1, std::memory_order_acquire) < limit_) return true;
    taken_.fetch_sub(1, std::memory_order_release);
    return false;
  }
  void Give() { taken_.fetch_sub(1, std::memory_order_release); }

 private:
  const int limit_;
  std::atomic<int> taken_{0};
};

}  // namespace kindrel::httpd
