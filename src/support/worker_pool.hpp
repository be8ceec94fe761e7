#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kindrel {

// How long a worker waits for a job before it ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTime = std::chrono::seconds(5);

// Worker threads taking jobs in the order they were submitted, so fan-out never costs a thread per
// item. Workers start on demand, never more than the bound, and one that stays idle for the idle
// time ends: a steady load keeps the workers it needs, a quiet process holds none. Destroying the
// pool lets the running jobs finish, drops the jobs still waiting and joins the workers. Its workers
// carry the pool's name ("kindrel-worker" unless given one; the system keeps 15 characters).
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_workers, std::chrono::milliseconds idle_time = kWorkerIdleTime);
  WorkerPool(std::string name, size_t max_workers, std::chrono::milliseconds idle_time = kWorkerIdleTime);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the pool is stopping; the job is then dropped unrun. Throws std::system_error (the
  // job dropped) when the job needs a worker that cannot be started and none is running.
  bool Submit(std::function<void()> job);
  // Refuses new jobs, runs every job submitted before and joins the workers.
  void Finish();
  size_t MaxWorkers() const { return max_workers_; }
  // Workers alive now, busy or idle.
  size_t Workers() const;
  // Workers waiting for a job now.
  size_t IdleWorkers() const;

 private:
  void Work();
  // Ends the calling worker: hands its thread to the next one to end (or to the pool's own stop)
  // to be joined, and joins the one before.
  void Retire(std::unique_lock<std::mutex>& lock);
  void JoinAll();

  const std::string name_;
  const size_t max_workers_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  size_t idle_ = 0;  // workers waiting for a job
  std::unordered_map<std::thread::id, std::thread> workers_;
  std::thread retired_;  // the last worker that ended, not yet joined
};

}  // namespace kindrel
