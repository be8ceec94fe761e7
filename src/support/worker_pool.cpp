#include "support/worker_pool.hpp"

#include <algorithm>
#include <utility>

#include "support/thread_name.hpp"

namespace kindrel {

WorkerPool::WorkerPool(size_t max_workers, std::chrono::milliseconds idle_time)
    : WorkerPool("kindrel-worker", max_workers, idle_time) {}

WorkerPool::WorkerPool(std::string name, size_t max_workers, std::chrono::milliseconds idle_time)
    : name_(std::move(name)), max_workers_(std::max<size_t>(1, max_workers)), idle_time_(idle_time) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  work_.notify_all();
  JoinAll();
  // The dropped jobs are destroyed here, outside the lock, after no worker can touch them.
}

void WorkerPool::Finish() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  JoinAll();
}

size_t WorkerPool::Workers() const {
  std::lock_guard lock(mu_);
  return workers_.size();
}

size_t WorkerPool::IdleWorkers() const {
  std::lock_guard lock(mu_);
  return idle_;
}

bool WorkerPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  // Every waiting job has an idle worker of its own, or waits for a busy one once all are started.
  if (jobs_.size() > idle_ && workers_.size() < max_workers_) {
    try {
      std::thread worker([this] {
        NameThisThread(name_);
        Work();  // it starts by taking the lock held here
      });
      const auto id = worker.get_id();
      workers_.emplace(id, std::move(worker));
    } catch (...) {
      if (!workers_.empty()) return true;  // a running worker will come to it
      jobs_.pop_back();
      throw;
    }
    return true;
  }
  lock.unlock();
  work_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_.wait_for(lock, idle_time_, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken) break;  // idle for too long
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the lock is taken again
    lock.lock();
  }
  Retire(lock);
}

void WorkerPool::Retire(std::unique_lock<std::mutex>& lock) {
  auto self = workers_.extract(std::this_thread::get_id());
  std::thread previous = std::exchange(retired_, std::move(self.mapped()));
  if (workers_.empty()) all_ended_.notify_all();
  lock.unlock();
  if (previous.joinable()) previous.join();
}

void WorkerPool::JoinAll() {
  std::unique_lock lock(mu_);
  all_ended_.wait(lock, [&] { return workers_.empty(); });
  std::thread last = std::move(retired_);
  lock.unlock();
  if (last.joinable()) last.join();
}

}  // namespace kindrel
