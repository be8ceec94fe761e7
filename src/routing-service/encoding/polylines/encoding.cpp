#include <cmath>
#include <cstdint>
#include <limits>

#include "routing-service/encoding/polylines/polylines.hpp"

namespace kindrel::polylines {
namespace {

constexpr double kEncodeFactor = 100000.0;

// Half away from zero; a coordinate too large for the integer range (or not a number) is held at
// the range's edge (or 0) instead of being converted with an undefined result.
int64_t ScaleAndRound(double coordinate) {
  const double p = coordinate * kEncodeFactor;
  if (std::isnan(p)) return 0;
  const double rounded = p >= 0 ? std::floor(p + 0.5) : -std::floor(-p + 0.5);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (rounded >= kLimit) return std::numeric_limits<int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

void AppendValue(std::string& out, int64_t current, int64_t previous) {
  // Modular arithmetic: the difference and its zig-zag form wrap rather than overflow.
  const uint64_t difference = static_cast<uint64_t>(current) - static_cast<uint64_t>(previous);
  const bool negative = static_cast<int64_t>(difference) < 0;
  uint64_t u = difference << 1;
  if (negative) u = ~u;
  while (u >= 32) {
    out.push_back(static_cast<char>((u & 31) + 95));
    u >>= 5;
  }
  out.push_back(static_cast<char>(u + 63));
}

}  // namespace

std::string Encode(const std::vector<Point>& points) {
  std::string out;
  int64_t previous_lat = 0;
  int64_t previous_lng = 0;
  for (const Point& point : points) {
    const int64_t lat = ScaleAndRound(point[1]);
    const int64_t lng = ScaleAndRound(point[0]);
    AppendValue(out, lat, previous_lat);
    AppendValue(out, lng, previous_lng);
    previous_lat = lat;
    previous_lng = lng;
  }
  return out;
}

}  // namespace kindrel::polylines
