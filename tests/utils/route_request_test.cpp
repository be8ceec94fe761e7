/*
 * Pins the exact text createJSONROUTERequest builds from two coordinate pairs, through one table
 * of inputs and expected strings. Whitespace, key order and number format all count, as the
 * comparison is on the whole string.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "utils/utils.hpp"

namespace kindrel::utils {
namespace {

struct RequestCase {
  // Latitude comes before longitude in both pairs, matching the argument order of the call.
  double lat1, lon1, lat2, lon2;
  std::string text;
};

class RouteRequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RouteRequestTable, IsCompactWithShortestNumbers) {
  const auto& c = GetParam();
  EXPECT_EQ(createJSONROUTERequest(c.lat1, c.lon1, c.lat2, c.lon2), c.text);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The number format changes with size: 0.000001 and 1e20 are written out in digits, while 1e-7 and
// 1e21 take an exponent. 45.123456789012345 ends in 44 because the text follows the stored double,
// not the literal.
INSTANTIATE_TEST_SUITE_P(
    Texts, RouteRequestTable,
    ::testing::Values(
        RequestCase{45.75, 4.85, 45.76, 4.83,
                    R"({"costing":"auto","locations":[{"lat":45.75,"lon":4.85},{"lat":45.76,"lon":4.83}]})"},
        RequestCase{0, -0.5, 90, -180,
                    R"({"costing":"auto","locations":[{"lat":0,"lon":-0.5},{"lat":90,"lon":-180}]})"},
        RequestCase{
            1e-7, 1.5e-10, 1e21, 1e20,
            R"({"costing":"auto","locations":[{"lat":1e-7,"lon":1.5e-10},{"lat":1e+21,"lon":100000000000000000000}]})"},
        RequestCase{
            0.000001, 0.1, 1.0 / 3, 45.123456789012345,
            R"({"costing":"auto","locations":[{"lat":0.000001,"lon":0.1},{"lat":0.3333333333333333,"lon":45.123456789012344}]})"},
        // A coordinate that is no finite number leaves the request empty.
        RequestCase{kNaN, 4.85, 45.76, 4.83, ""}, RequestCase{45.75, 4.85, 45.76, kInf, ""},
        RequestCase{45.75, -kInf, 45.76, 4.83, ""}));

}  // namespace
}  // namespace kindrel::utils
