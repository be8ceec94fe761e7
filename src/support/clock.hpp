#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::clock {

inline constexpr std::string_view kKitchenLayout = "3:04 PM";

// A time of day as minutes since midnight.
struct TimeOfDay {
  int minutes = 0;
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// Reads a time in the layout "3:04 PM" (hour 1-12, a leading zero accepted; two-digit minutes; one
// blank; "AM" or "PM" in capitals). Errors name the value and the layout, for instance
// `parsing time "9:00" as "3:04 PM": cannot parse "" as "PM"`, `parsing time "13:00 PM": hour out of
// range`, `parsing time "9:00 AMx": extra text: "x"`.
Result<TimeOfDay> ParseKitchen(std::string_view text);
// Writes a time of day in the layout "3:04 PM".
std::string FormatKitchen(TimeOfDay t);

// Calendar facts of an instant in the process's local time zone.
struct LocalDay {
  int year = 0;
  int month = 0;          // 1-12
  int day = 0;            // 1-31
  int weekday = 0;        // 0 = Sunday
  int minute_of_day = 0;  // seconds dropped
  friend bool operator==(const LocalDay&, const LocalDay&) = default;
};
LocalDay Local(int64_t unix_seconds);
// "mon", "tue", ... for weekday 0 = "sun".
std::string_view WeekdayLower(int weekday);

}  // namespace kindrel::clock
