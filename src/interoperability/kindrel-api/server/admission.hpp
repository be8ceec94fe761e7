#pragma once

// What keeps one operator from taking the REST door from the others: the lanes that bound the work
// waiting for a worker, the requests a second each operator may send, and the memory that answers
// not yet taken by their clients may hold. Each is counted per account: the operator owning the
// request's key, or "" for every request without a known key.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "support/worker_pool.hpp"

namespace kindrel::rest {

// The most of `bound` that one account may hold: `share` of it, at least one.
size_t ShareOf(size_t bound, double share);

// Jobs run on a worker pool, at most `running` at once; past it at most `queued` wait, in the order
// they came, as jobs in memory that hold no thread. One account holds at most its share of either.
// A job past a bound is refused at once: the caller answers it as busy.
class Lane {
 public:
  Lane(WorkerPool& pool, size_t running, size_t queued, double share);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Runs `job` now or queues it; false when the lane, or the account's share of it, is full.
  bool Offer(const std::string& account, std::function<void()> job);

  size_t Running() const;
  size_t Queued() const;

 private:
  struct Waiting {
    std::string account;
    std::function<void()> job;
  };
  struct Held {
    size_t running = 0;
    size_t queued = 0;
  };
  // Hands the job to the pool; called with mu_ held, the job's account already counted as running.
  void StartLocked(const std::string& account, std::function<void()> job);
  void Finished(const std::string& account);

  WorkerPool& pool_;
  const size_t max_running_;
  const size_t max_queued_;
  const size_t account_running_;
  const size_t account_queued_;
  mutable std::mutex mu_;
  size_t running_ = 0;
  std::deque<Waiting> queue_;
  std::unordered_map<std::string, Held> held_;
};

// A token bucket per account: `per_second` requests a second on average, `burst` at once. Accounts
// named unlimited, and every account when `per_second` is 0, are never limited.
class RequestRate {
 public:
  RequestRate(double per_second, double burst, std::unordered_set<std::string> unlimited = {});

  // 0 when the request may go on; else the whole seconds after which the next one may.
  int TryTake(const std::string& account);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  const double per_second_;
  const double burst_;
  const std::unordered_set<std::string> unlimited_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The bytes of large answers held until their clients have taken them, across every connection.
// Answers up to `kUncounted` bytes are not counted: every connection may always be answered so much.
// An account holding none takes one answer as long as the limit allows; past it, an account holds
// at most its `share` of the limit, so that one operator's answers never take every other's room.
class AnswerMemory {
 public:
  static constexpr size_t kUncounted = 64 << 10;

  explicit AnswerMemory(size_t limit, double share = 1);
  // Counts `bytes` in under `account`; false when they would pass the limit, or the account's share
  // of it while it holds some already (nothing is then counted).
  bool TryTake(size_t bytes, const std::string& account = {});
  void Give(size_t bytes, const std::string& account = {});
  size_t Held() const;

 private:
  const size_t limit_;
  const size_t account_limit_;
  mutable std::mutex mu_;
  size_t held_ = 0;
  std::unordered_map<std::string, size_t> by_account_;
};

}  // namespace kindrel::rest
