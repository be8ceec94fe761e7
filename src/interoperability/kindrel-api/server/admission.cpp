/*
 * Bounds work, request rate and answer memory per account, each limiter guarding its counts with
 * its own mutex. In a lane, Offer starts a job or queues it, and the end of a started job leads to
 * Finished, which frees the place and may start a waiting one. The rate limiter has no timer: a
 * bucket is refilled from the time passed when its account next asks. Answer memory taken with
 * TryTake must be given back under the same account.
 */
#include "interoperability/kindrel-api/server/admission.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kindrel::rest {

// Rounds down but not below one: a quarter of 10 is 2, a tenth of 3 is 1. The negated test also
// turns a NaN share into 0.
size_t ShareOf(size_t bound, double share) {
  if (!(share > 0)) share = 0;
  if (share >= 1) return std::max<size_t>(bound, 1);
  return std::max<size_t>(1, static_cast<size_t>(std::floor(static_cast<double>(bound) * share)));
}

Lane::Lane(WorkerPool& pool, size_t running, size_t queued, double share)
    : pool_(pool),
      max_running_(std::max<size_t>(running, 1)),
      max_queued_(queued),
      account_running_(ShareOf(max_running_, share)),
      account_queued_(ShareOf(queued, share)) {}

Lane::~Lane() = default;

bool Lane::Offer(const std::string& account, std::function<void()> job) {
  std::lock_guard lock(mu_);
  Held& held = held_[account];
  if (running_ < max_running_ && held.running < account_running_) {
    ++held.running;
    StartLocked(account, std::move(job));
    return true;
  }
  // Also reached when the lane has free places but the account has used up its running share.
  if (queue_.size() < max_queued_ && held.queued < account_queued_) {
    ++held.queued;
    queue_.push_back({account, std::move(job)});
    return true;
  }
  if (held.running == 0 && held.queued == 0) held_.erase(account);
  return false;
}

void Lane::StartLocked(const std::string& account, std::function<void()> job) {
  ++running_;
  // Runs later on a pool thread, so it owns copies of the account and the job. Finished locks mu_,
  // which the caller of StartLocked holds, so Submit must not run this on the calling thread.
  auto run = [this, account, job = std::move(job)] {
    struct Done {
      Lane* lane;
      const std::string& account;
      ~Done() { lane->Finished(account); }
    } done{this, account};
    // Done's destructor gives the place back even when the job throws.
    job();
  };
  bool submitted = false;
  try {
    submitted = pool_.Submit(std::move(run));
  } catch (...) {
  }
  if (!submitted) {
    // A stopping pool, or no thread to be had: the job is dropped, and its place given back.
    --running_;
    auto it = held_.find(account);
    if (it != held_.end() && it->second.running > 0) --it->second.running;
  }
}

void Lane::Finished(const std::string& account) {
  std::lock_guard lock(mu_);
  --running_;
  auto it = held_.find(account);
  if (it != held_.end()) {
    --it->second.running;
    if (it->second.running == 0 && it->second.queued == 0) held_.erase(it);
  }
  // The first job waiting whose account is under its running share takes the place.
  for (auto w = queue_.begin(); w != queue_.end() && running_ < max_running_; ++w) {
    Held& held = held_[w->account];
    // Passed over, not waited for: with A at its share and A, A, B queued, B starts.
    if (held.running >= account_running_) continue;
    --held.queued;
    ++held.running;
    // Moved out first, since erasing destroys the entry and invalidates the iterator; the break
    // below keeps the loop from using it again.
    Waiting next = std::move(*w);
    queue_.erase(w);
    StartLocked(next.account, std::move(next.job));
    break;
  }
}

size_t Lane::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t Lane::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

RequestRate::RequestRate(double per_second, double burst, std::unordered_set<std::string> unlimited)
    : per_second_(per_second > 0 ? per_second : 0), burst_(std::max(burst, 1.0)), unlimited_(std::move(unlimited)) {}

int RequestRate::TryTake(const std::string& account) {
  if (per_second_ == 0 || unlimited_.contains(account)) return 0;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  auto [it, fresh] = buckets_.try_emplace(account, Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!fresh) {
    const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * per_second_);
    bucket.at = now;
  }
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return 0;
  }
  // Time until the bucket holds a whole token, rounded up: 0.25 tokens at 0.5 a second lack 0.75,
  // so 1.5 seconds become 2.
  return std::max(1, static_cast<int>(std::ceil((1 - bucket.tokens) / per_second_)));
}

AnswerMemory::AnswerMemory(size_t limit, double share) : limit_(limit), account_limit_(ShareOf(limit, share)) {}

bool AnswerMemory::TryTake(size_t bytes, const std::string& account) {
  std::lock_guard lock(mu_);
  // Compares with the room left, because adding bytes to held_ could overflow.
  if (bytes > limit_ - std::min(held_, limit_)) return false;
  auto [it, fresh] = by_account_.try_emplace(account, 0);
  // With a limit of 100 and a share of 0.25, an account holding nothing may take 60; its room is
  // then 0 until enough is given back.
  if (it->second > 0 && bytes > account_limit_ - std::min(it->second, account_limit_)) {
    if (fresh) by_account_.erase(it);
    return false;
  }
  held_ += bytes;
  it->second += bytes;
  return true;
}

void AnswerMemory::Give(size_t bytes, const std::string& account) {
  std::lock_guard lock(mu_);
  held_ -= std::min(held_, bytes);
  auto it = by_account_.find(account);
  if (it == by_account_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) by_account_.erase(it);
}

size_t AnswerMemory::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace kindrel::rest
