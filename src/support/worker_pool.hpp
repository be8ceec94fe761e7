#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kindrel {

// A fixed number of worker threads taking jobs in the order they were submitted, so fan-out never
// costs a thread per item. Destroying the pool lets the running jobs finish, drops the jobs still
// waiting and joins the workers.
class WorkerPool {
 public:
  explicit WorkerPool(size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the pool is being destroyed; the job is then dropped unrun.
  bool Submit(std::function<void()> job);
  size_t Size() const { return workers_.size(); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kindrel
