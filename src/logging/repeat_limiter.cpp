/*
 * Counts identical log lines in fixed windows kept in one map, and tells the caller which to
 * write. Admit opens a window at a line's first appearance and counts what exceeds the burst. A
 * window's count leaves through Admit or TakeEnded, whichever meets it first after its end; both
 * erase the window, so no count is reported twice. NextSummaryDue tells a waiting thread when to
 * call TakeEnded.
 */
#include "logging/repeat_limiter.hpp"

#include <algorithm>

namespace kindrel::logging {
namespace {

std::string KeyOf(std::string_view message, std::optional<std::string_view> error) {
  std::string key;
  key.reserve(message.size() + (error ? error->size() : 0) + 2);
  key.append(message);
  // A separator no fixed message holds, and a mark that tells "no error" from an empty one.
  key.push_back('\x1f');
  if (error) key.append("1").append(*error);
  return key;
}

LeftOut Summary(const auto& window) { return LeftOut{window.message, window.error, window.left_out}; }

}  // namespace

// A burst of 0 becomes 1, since Admit writes the line that opens a window without checking the
// burst.
RepeatLimiter::RepeatLimiter(RepeatLimits limits, size_t max_tracked)
    : limits_{std::max<size_t>(limits.burst, 1), limits.window}, max_tracked_(max_tracked) {}

RepeatLimiter::Verdict RepeatLimiter::Admit(std::string_view message, std::optional<std::string_view> error,
                                            Clock::time_point now) {
  Verdict verdict;
  std::string key = KeyOf(message, error);
  auto it = windows_.find(key);
  // The end is exclusive: a line arriving exactly then opens a new window.
  if (it != windows_.end() && now >= it->second.end) {
    if (it->second.left_out > 0) verdict.ended = Summary(it->second);
    windows_.erase(it);
    it = windows_.end();
  }
  if (it == windows_.end()) {
    if (windows_.size() >= max_tracked_) {
      // Forget the windows that are over and summarised nothing; with still too many distinct
      // lines at once, this one is written untracked rather than grow without bound.
      std::erase_if(windows_, [&](const auto& entry) { return now >= entry.second.end && entry.second.left_out == 0; });
      if (windows_.size() >= max_tracked_) return verdict;
    }
    Window window{std::string(message), error ? std::optional<std::string>(*error) : std::nullopt, now + limits_.window,
                  1, 0};
    windows_.emplace(std::move(key), std::move(window));
    return verdict;
  }
  Window& window = it->second;
  if (window.written < limits_.burst) {
    ++window.written;
    return verdict;
  }
  verdict.write = false;
  verdict.first_left_out = window.left_out++ == 0;
  return verdict;
}

std::vector<LeftOut> RepeatLimiter::TakeEnded(Clock::time_point now) {
  std::vector<LeftOut> ended;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now < it->second.end) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0) ended.push_back(Summary(it->second));
    it = windows_.erase(it);
  }
  return ended;
}

// Empty when no window has left lines out, so there is no deadline to wait for.
std::optional<RepeatLimiter::Clock::time_point> RepeatLimiter::NextSummaryDue() const {
  std::optional<Clock::time_point> due;
  for (const auto& [key, window] : windows_)
    if (window.left_out > 0 && (!due || window.end < *due)) due = window.end;
  return due;
}

}  // namespace kindrel::logging
