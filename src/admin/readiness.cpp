#include "admin/readiness.hpp"

#include "logging/logger.hpp"
#include "metrics/metrics.hpp"

namespace kindrel::admin {

Readiness::Readiness(Probe probe, std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                     Listener listener)
    : probe_(std::move(probe)), timeout_(timeout), interval_(interval), listener_(std::move(listener)) {
  requested_ = 1;  // a first probe at once
  prober_ = std::thread([this] { ProbeLoop(); });
}

Readiness::~Readiness() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wanted_.notify_all();
  prober_.join();
}

Result<void> Readiness::Check() {
  std::unique_lock lock(mu_);
  if (draining_) return Fail(Error::Unavailable(std::string(kDraining)));
  const unsigned long mine = ++requested_;
  wanted_.notify_one();
  if (!answered_.wait_for(lock, timeout_, [&] { return answered_count_ >= mine || draining_; }))
    return Fail(Error::Unavailable(std::string(kNoAnswerWithin)));
  if (draining_) return Fail(Error::Unavailable(std::string(kDraining)));
  if (!last_) return FailWrapped(kDatabaseUnreachable, last_.error());
  if (auto door = metrics::DoorNotAccepting()) return Fail(Error::Unavailable(std::string(kDoorNotAccepting) + *door));
  return {};
}

void Readiness::BeginDrain() {
  {
    std::lock_guard lock(mu_);
    draining_ = true;
  }
  answered_.notify_all();
  Publish(false);
}

bool Readiness::Draining() const {
  std::lock_guard lock(mu_);
  return draining_;
}

void Readiness::ProbeLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // A probe is due when someone asks, or when the interval passes without one.
    wanted_.wait_for(lock, interval_, [&] { return stopping_ || requested_ > answered_count_; });
    if (stopping_) break;
    const unsigned long covering = requested_;
    lock.unlock();
    Result<void> result = probe_();
    lock.lock();
    last_ = std::move(result);
    answered_count_ = covering;
    const bool ready = last_.has_value() && !draining_ && !metrics::DoorNotAccepting();
    answered_.notify_all();
    lock.unlock();
    Publish(ready);
    lock.lock();
  }
}

void Readiness::Publish(bool ready) {
  // One publication at a time, so the listener hears the changes in the order they were found.
  std::lock_guard publishing(publish_mu_);
  std::string why;
  {
    std::lock_guard lock(mu_);
    // Once draining, a late probe must not turn the service ready again.
    if (draining_ && ready) return;
    if (published_ == ready) return;
    published_ = ready;
    if (!ready) {
      if (draining_) why = std::string(kDraining);
      else if (!last_) why = std::string(kDatabaseUnreachable) + last_.error().message();
      else if (auto door = metrics::DoorNotAccepting()) why = std::string(kDoorNotAccepting) + *door;
    }
  }
  // One line for each change, saying why the service is not ready.
  if (ready) logging::Info(kNowReady);
  else if (why == kDraining) logging::Info(std::string(kNowNotReady) + ": " + why);  // as asked: no error
  else logging::Error(kNowNotReady, why);
  metrics::SetReady(ready);
  if (listener_) listener_(ready);
}

}  // namespace kindrel::admin
