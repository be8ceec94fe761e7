// Found by fuzzing the GeoJSON reader: a geometry other than a point is kept as read and written back,
// so a number beyond the range of a double in it (valid JSON, and storable in a jsonb column) must not
// come back as text that is not JSON. Reading may refuse such a Feature; writing must never produce
// what cannot be read again.

#include <gtest/gtest.h>

#include <string>

#include "internal/feature.hpp"

namespace kindrel::reliability {
namespace {

struct Stored {
  const char* name;
  std::string text;
};
void PrintTo(const Stored& s, std::ostream* os) { *os << s.name; }

class StoredFeatures : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredFeatures, WhatIsWrittenReadsBack) {
  auto feature = internal::DecodeFeature(GetParam().text);
  if (!feature) GTEST_SKIP() << "refused when read: " << feature.error().message();
  auto written = internal::EncodeFeature(feature->get());
  if (!written) GTEST_SKIP() << "refused when written: " << written.error().message();
  auto again = internal::DecodeFeature(*written);
  ASSERT_TRUE(again) << *written << ": " << again.error().message();
  auto rewritten = internal::EncodeFeature(again->get());
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, *written);
}

INSTANTIATE_TEST_SUITE_P(
    Features, StoredFeatures,
    ::testing::Values(
        Stored{
            "LineWithNumberBeyondDouble",
            R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[7,2],[1e3164,1]]},"properties":null})"},
        Stored{
            "NegativeBeyondDouble",
            R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[-1e400,1],[1,1],[0,0]]]},"properties":{}})"},
        Stored{
            "IdBeyondDouble",
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":[48.8,2.3]},"properties":null,"id":1e999})"},
        Stored{
            "OrdinaryLine",
            R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[7,2],[1,3]]},"properties":{"name":"x"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kindrel::reliability
