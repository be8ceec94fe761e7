#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kindrel::polylines {

// Longitude first, then latitude (x, y), in decimal degrees.
using Point = std::array<double, 2>;

inline constexpr int kDefaultDecodePrecision = 6;
inline constexpr int kEncodePrecision = 5;

// Points of an encoded polyline, in text order, each coordinate divided by 10^precision (precision 6
// when none is given). Bytes are not screened. A text that ends inside a value, or after a point's
// latitude but before its longitude, gives the points completed before that; nothing past the end is read.
std::vector<Point> Decode(std::string_view text, std::optional<int> precision = std::nullopt);

// The encoded polyline of the points at precision 5, each scaled coordinate rounded half away from zero.
std::string Encode(const std::vector<Point>& points);

}  // namespace kindrel::polylines
