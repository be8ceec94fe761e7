#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kindrel::logging {

// By default only a flood is summarised: more than 200 identical lines within one second. The
// failures of an ordinary day (a few clients with stale identifiers, a test run) keep every line.
struct RepeatLimits {
  size_t burst = 200;                      // identical lines written as they come, per window
  std::chrono::milliseconds window{1000};  // from the first of them
};

// Lines left out of one window, to be summarised by one line.
struct LeftOut {
  std::string message;
  std::optional<std::string> error;
  size_t count = 0;
};

// Decides which of a stream of log lines are written. Of identical lines (same message, same
// error) the first `burst` of each window are written as they come; the rest are left out and
// counted, and once the window is over the count is handed back so that one line can stand for
// them. A burst of a few identical lines is therefore written whole; only a flood is summarised.
// Not locked: its owner serialises the calls.
class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Verdict {
    bool write = true;
    // This line is the first one its window leaves out (a summary is now due at the window's end).
    bool first_left_out = false;
    // An earlier window of the same line that was over but not yet summarised: its summary goes first.
    std::optional<LeftOut> ended;
  };

  explicit RepeatLimiter(RepeatLimits limits, size_t max_tracked = 4096);

  Verdict Admit(std::string_view message, std::optional<std::string_view> error, Clock::time_point now);
  // The windows over by `now` that left lines out, each handed back once; ended windows are forgotten.
  std::vector<LeftOut> TakeEnded(Clock::time_point now);
  // The end of the earliest window that has left lines out.
  std::optional<Clock::time_point> NextSummaryDue() const;

 private:
  struct Window {
    std::string message;
    std::optional<std::string> error;
    Clock::time_point end;
    size_t written = 0;
    size_t left_out = 0;
  };

  const RepeatLimits limits_;
  const size_t max_tracked_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace kindrel::logging
