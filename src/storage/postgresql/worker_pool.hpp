#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kindrel::storage::postgresql {

// A fixed number of threads that run submitted jobs; started with the storage, joined when it ends.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return threads_.size(); }

  // Runs work(0) … work(count - 1) on the pool's threads and the calling thread together, and
  // returns when every item is done. The caller takes items too, so a batch makes progress even
  // while every worker is busy with other callers' batches.
  void ForEach(size_t count, const std::function<void(size_t)>& work);

 private:
  void Submit(std::function<void()> job);
  void Run();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kindrel::storage::postgresql
