#include <cmath>
#include <cstdint>
#include <optional>

#include "routing-service/encoding/polylines/polylines.hpp"

namespace kindrel::polylines {
namespace {

// One zig-zag value starting at `index`; nothing when the text ends before the value's last chunk.
// Bytes below "?" are not refused: their negative chunk ends the value and adds its low five bits.
std::optional<int64_t> ReadValue(std::string_view text, size_t& index) {
  uint64_t result = 0;
  unsigned shift = 0;
  int chunk = 0;
  do {
    if (index >= text.size()) return std::nullopt;
    chunk = static_cast<int>(static_cast<unsigned char>(text[index])) - 63;
    if (shift < 64) result |= static_cast<uint64_t>(chunk & 31) << shift;
    shift += 5;
    ++index;
  } while (chunk >= 32);
  const auto value = static_cast<int64_t>(result);
  const int64_t halved = value >> 1;
  return (value & 1) != 0 ? ~halved : halved;
}

// Running sums wrap around instead of overflowing, whatever the text holds.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

std::vector<Point> Decode(std::string_view text, std::optional<int> precision) {
  const double factor = std::pow(10.0, precision.value_or(kDefaultDecodePrecision));
  std::vector<Point> points;
  int64_t lat = 0;
  int64_t lng = 0;
  size_t index = 0;
  while (index < text.size()) {
    const auto lat_delta = ReadValue(text, index);
    if (!lat_delta) break;
    const auto lng_delta = ReadValue(text, index);
    if (!lng_delta) break;
    lat = WrappingAdd(lat, *lat_delta);
    lng = WrappingAdd(lng, *lng_delta);
    points.push_back({static_cast<double>(lng) / factor, static_cast<double>(lat) / factor});
  }
  return points;
}

}  // namespace kindrel::polylines
