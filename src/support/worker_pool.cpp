#include "support/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace kindrel {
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

WorkerPool::WorkerPool(size_t workers) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  for (auto& worker : workers_) worker.join();
  // The dropped jobs are destroyed here, outside the lock, after no worker can touch them.
}

bool WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WorkerPool::ForEach(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>(count, work);
  const size_t helpers = std::min(workers_.size(), count - 1);
  for (size_t i = 0; i < helpers; ++i) Submit([batch] { batch->Drain(); });
  batch->Drain();
  std::unique_lock lock(batch->mu);
  batch->all_done.wait(lock, [&] { return batch->done == batch->count; });
}

}  // namespace kindrel
