/*
 * Decides whether a driver fits a journey's departure, by time slot and by distance. DepartureAt
 * turns a Unix time into a local day, weekday and minute; both CountMatchingSlots overloads
 * compare each slot with it, first by day, then by hours through Covers. WithinRadius takes the
 * two points out of their features and leaves the distance test to ReachesPoint.
 */
#include "storage/postgresql/slot_matching.hpp"

#include <cmath>

#include "utils/utils.hpp"

namespace kindrel::storage::postgresql {
namespace {

// Folds ASCII capitals of the stored name only, so "Mon" equals "mon", while "Monday" already
// fails on its length.
bool SameDayName(std::string_view stored, std::string_view weekday_lower) {
  if (stored.size() != weekday_lower.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != weekday_lower[i]) return false;
  }
  return true;
}

// Start, then end, are read; both bounds are included.
Result<bool> Covers(std::string_view start_time, std::string_view end_time, clock::TimeOfDay at) {
  auto start = clock::ParseKitchen(start_time);
  if (!start) return std::unexpected(start.error());
  auto end = clock::ParseKitchen(end_time);
  if (!end) return std::unexpected(end.error());
  return *start <= at && at <= *end;
}

}  // namespace

Departure DepartureAt(int64_t unix_seconds) {
  Departure d;
  d.day = clock::Local(unix_seconds);
  d.weekday = clock::WeekdayLower(d.day.weekday);
  // Whole minutes, so a departure at 17:00:59 still falls in a slot that ends at 17:00.
  d.time = clock::TimeOfDay{d.day.minute_of_day};
  return d;
}

Result<size_t> CountMatchingSlots(const std::vector<internal::RegularAvailabilities>& slots,
                                  const Departure& departure) {
  size_t matches = 0;
  for (const auto& slot : slots) {
    if (!SameDayName(slot.DayOfWeek, departure.weekday)) continue;
    auto covers = Covers(slot.StartTime, slot.EndTime, departure.time);
    if (!covers) return std::unexpected(covers.error());
    if (*covers) ++matches;
  }
  return matches;
}

Result<size_t> CountMatchingSlots(const std::vector<internal::PunctualAvailabilities>& slots,
                                  const Departure& departure) {
  size_t matches = 0;
  for (const auto& slot : slots) {
    // Goes through the same local conversion as the departure, so the hour held in the slot's date
    // does not matter within that day.
    const clock::LocalDay day = clock::Local(slot.Date);
    if (day.year != departure.day.year || day.month != departure.day.month || day.day != departure.day.day) continue;
    auto covers = Covers(slot.StartTime, slot.EndTime, departure.time);
    if (!covers) return std::unexpected(covers.error());
    if (*covers) ++matches;
  }
  return matches;
}

bool ReachesPoint(double from_lat, double from_lon, double to_lat, double to_lon, int32_t radius) {
  // Answers before the radius is looked at, so even a negative radius reaches its own point.
  if (from_lat == to_lat && from_lon == to_lon) return true;
  const double km = utils::Haversine(from_lat, from_lon, to_lat, to_lon);
  // A distance that is no number reaches no radius (and has no whole value to compare).
  if (!std::isfinite(km)) return false;
  // With a radius of 12, 12.9 km is cut to 12 and reached; 13.0 km is not.
  return static_cast<int64_t>(km) <= static_cast<int64_t>(radius);
}

bool WithinRadius(const internal::Feature& departure, const internal::Feature* origin, int32_t radius) {
  if (origin == nullptr || !origin->IsPoint() || !departure.IsPoint()) return false;
  const auto& from = departure.positions.front();
  const auto& to = origin->positions.front();
  return ReachesPoint(from[0], from[1], to[0], to[1], radius);
}

}  // namespace kindrel::storage::postgresql
