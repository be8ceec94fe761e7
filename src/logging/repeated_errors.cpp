#include "logging/repeated_errors.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/logger.hpp"

namespace kindrel::logging {
namespace {

using Clock = RepeatLimiter::Clock;

// The limiter and the thread that writes each summary when its window ends, so a flood that stops
// is still counted without waiting for its next line.
struct Limited {
  std::mutex mu;
  std::condition_variable due_changed;
  std::optional<RepeatLimiter> limiter;
  bool summariser_running = false;
};

Limited& State() {
  // Never destroyed: the summariser and detached request threads may log while the process ends.
  static Limited* state = new Limited;
  return *state;
}

void WriteSummary(const LeftOut& left_out) { Error(LeftOutMessage(left_out.message, left_out.count), left_out.error); }

[[noreturn]] void Summarise(Limited& state) {
  std::unique_lock lock(state.mu);
  for (;;) {
    const auto due = state.limiter->NextSummaryDue();
    if (due) state.due_changed.wait_until(lock, *due);
    else state.due_changed.wait(lock);
    std::vector<LeftOut> ended = state.limiter->TakeEnded(Clock::now());
    lock.unlock();
    for (const LeftOut& left_out : ended) WriteSummary(left_out);
    lock.lock();
  }
}

}  // namespace

std::string LeftOutMessage(std::string_view message, size_t count) {
  std::string text(message);
  text.append(kLeftOutOpening).append(std::to_string(count)).append(kLeftOutClosing);
  return text;
}

void RepeatableError(std::string_view message, std::optional<std::string_view> error) {
  Limited& state = State();
  RepeatLimiter::Verdict verdict;
  {
    std::lock_guard lock(state.mu);
    if (state.limiter) verdict = state.limiter->Admit(message, error, Clock::now());
  }
  if (verdict.first_left_out) state.due_changed.notify_one();
  if (verdict.ended) WriteSummary(*verdict.ended);
  if (verdict.write) Error(message, error);
}

void LimitRepeatedErrors(RepeatLimits limits) {
  Limited& state = State();
  std::lock_guard lock(state.mu);
  state.limiter.emplace(limits);
  if (!state.summariser_running) {
    state.summariser_running = true;
    // Lives as long as the process, like the logger it writes through.
    std::thread([&state] {
      pthread_setname_np(pthread_self(), "kindrel-summary");
      Summarise(state);
    }).detach();
  }
  state.due_changed.notify_one();
}

}  // namespace kindrel::logging
