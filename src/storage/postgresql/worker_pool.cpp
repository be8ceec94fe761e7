/*
 * Spreads the items of a loop over a fixed set of threads. ForEach puts one Batch behind a shared
 * pointer and queues helper jobs; workers and caller then draw indexes from its atomic counter
 * until none are left. The caller sleeps until the finished count, guarded by the batch's own
 * mutex, reaches the total.
 */
#include "storage/postgresql/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace kindrel::storage::postgresql {
namespace {

// Shared by the caller and the helpers of one ForEach; a helper that starts after the last item
// was taken finds nothing to do and never touches `work`.
struct Batch {
  Batch(size_t n, const std::function<void(size_t)>& w) : count(n), work(w) {}
  const size_t count;
  const std::function<void(size_t)>& work;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable all_done;
  size_t done = 0;

  void Drain() {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      work(i);
      std::lock_guard lock(mu);
      if (++done == count) all_done.notify_all();
    }
  }
};

}  // namespace

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker: jobs already queued are run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WorkerPool::ForEach(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  // Shared ownership, since a helper may start after ForEach has returned.
  auto batch = std::make_shared<Batch>(count, work);
  // The caller takes a share itself: 3 items on 8 threads need 2 helpers.
  const size_t helpers = std::min(threads_.size(), count - 1);
  for (size_t i = 0; i < helpers; ++i) Submit([batch] { batch->Drain(); });
  batch->Drain();
  std::unique_lock lock(batch->mu);
  batch->all_done.wait(lock, [&] { return batch->done == batch->count; });
}

}  // namespace kindrel::storage::postgresql
