#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/error.hpp"

namespace kindrel {

// A queue of errors with no room to hold one: Send waits until the receiver has taken the error.
class ErrorQueue {
 public:
  void Send(Error error) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_.has_value(); });
    slot_ = std::move(error);
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ > sent_; });
    ++sent_;
  }
  Error Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value(); });
    Error e = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> slot_;
  unsigned long sent_ = 0, taken_ = 0;
};

}  // namespace kindrel
