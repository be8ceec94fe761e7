#include <gtest/gtest.h>

#include "utils/utils.hpp"

namespace kindrel::utils {
namespace {

struct HaversineCase {
  double lat1, lon1, lat2, lon2;
  double km;
};

class HaversineTable : public ::testing::TestWithParam<HaversineCase> {};

// Stored distances and radius decisions depend on every digit, so the values are compared exactly.
TEST_P(HaversineTable, GivesTheKnownDistanceToTheLastDigit) {
  const auto& c = GetParam();
  EXPECT_EQ(Haversine(c.lat1, c.lon1, c.lat2, c.lon2), c.km)
      << "(" << c.lat1 << ", " << c.lon1 << ") to (" << c.lat2 << ", " << c.lon2 << ")";
}

INSTANTIATE_TEST_SUITE_P(
    KnownDistances, HaversineTable,
    ::testing::Values(HaversineCase{0, 0, 0, 1, 111.19492664455873}, HaversineCase{45, 4, 45, 5, 78.62618767687452},
                      HaversineCase{0, 0, 0, 180, 20015.086796020572}, HaversineCase{90, 0, -90, 0, 20015.086796020572},
                      HaversineCase{45.75, 4.85, 45.76, 4.83, 1.9089604602350032},
                      HaversineCase{45.75, 4.85, 45.75, 4.85, 0}, HaversineCase{-33.5, 151.25, -33.5, 151.25, 0}));

TEST(Haversine, IsSymmetricAndTakesLatitudeFirst) {
  EXPECT_EQ(Haversine(45.76, 4.83, 45.75, 4.85), 1.9089604602350032);
  // Swapping latitude and longitude is a different pair of points.
  EXPECT_NE(Haversine(4.85, 45.75, 4.83, 45.76), 1.9089604602350032);
}

}  // namespace
}  // namespace kindrel::utils
