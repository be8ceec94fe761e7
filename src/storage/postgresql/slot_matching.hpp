#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/records.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {

// The departure as the search compares it: its local calendar day, weekday and time of day
// (seconds dropped).
struct Departure {
  clock::LocalDay day;
  std::string_view weekday;  // "mon", "tue", …
  clock::TimeOfDay time;
};
Departure DepartureAt(int64_t unix_seconds);

// How many slots cover the departure; a driver is listed once per matching slot. Slot times are
// read only for slots on the departure's day, and an unreadable time there is the reader's error.
Result<size_t> CountMatchingSlots(const std::vector<internal::RegularAvailabilities>& slots,
                                  const Departure& departure);
Result<size_t> CountMatchingSlots(const std::vector<internal::PunctualAvailabilities>& slots,
                                  const Departure& departure);

// Whether a driver's radius reaches the departure point: the same point always does; otherwise the
// great-circle distance, cut to whole kilometres toward zero, must be at most the radius. A driver
// without a departure point, or with a geometry that is not a point, is never reached.
bool WithinRadius(const internal::Feature& departure, const internal::Feature* origin, int32_t radius);
// The same for two points, latitude first.
bool ReachesPoint(double from_lat, double from_lon, double to_lat, double to_lon, int32_t radius);

}  // namespace kindrel::storage::postgresql
