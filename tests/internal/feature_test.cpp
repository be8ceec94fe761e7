/*
 * Checks how a Feature, a geometry with optional properties, becomes JSON text and is read back.
 * The tests build a point or start from literal text, pass it through EncodeFeature and
 * DecodeFeature, then compare the text or read the result through Lat, Lon, Address and IsPoint.
 * Both functions return a result that may hold an error, so it is asserted before its value is
 * used.
 */
#include "internal/feature.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kindrel::internal {
namespace {

TEST(Feature, PointRoundTripKeepsLatitudeFirst) {
  auto f = NewPoint(45.19, 5.72, "1 place <Grenette> & co");
  auto text = EncodeFeature(f.get());
  ASSERT_TRUE(text);
  // Latitude stands first, the reverse of GeoJSON's usual order, so encoder and decoder must
  // change together. The angle brackets and the ampersand stay unescaped.
  EXPECT_EQ(*text, R"({"type":"Feature","geometry":{"type":"Point","coordinates":[45.19,5.72]},)"
                   R"("properties":{"name":"1 place <Grenette> & co"}})");
  auto back = DecodeFeature(*text);
  ASSERT_TRUE(back);
  ASSERT_TRUE(*back);
  EXPECT_TRUE((*back)->IsPoint());
  EXPECT_EQ((*back)->Lat(), 45.19);
  EXPECT_EQ((*back)->Lon(), 5.72);
  EXPECT_EQ((*back)->Address(), "1 place <Grenette> & co");
}

TEST(Feature, NullAndAbsentParts) {
  auto none = EncodeFeature(nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "null");
  auto back = DecodeFeature("null");
  ASSERT_TRUE(back);
  // Success holding a null pointer: the text null is a valid absent feature, not an error.
  EXPECT_EQ(*back, nullptr);

  auto bare = EncodeFeature(NewPointWithoutProperties(0, 0).get());
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, R"({"type":"Feature","geometry":{"type":"Point","coordinates":[0,0]},"properties":null})");

  auto noname =
      DecodeFeature(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"x":1}})");
  ASSERT_TRUE(noname);
  EXPECT_EQ((*noname)->Address(), "");
  auto numeric_name = DecodeFeature(R"({"type":"Feature","geometry":null,"properties":{"name":5}})");
  ASSERT_TRUE(numeric_name);
  // A name that is not a string reads as empty rather than failing the decoding.
  EXPECT_EQ((*numeric_name)->Address(), "");
  EXPECT_FALSE((*numeric_name)->IsPoint());
}

TEST(Feature, IdAndBboxOnlyWhenPresent) {
  const char* text =
      R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":null,"id":"x","bbox":[1,2,1,2]})";
  auto f = DecodeFeature(text);
  ASSERT_TRUE(f);
  auto again = EncodeFeature(f->get());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, text);
}

TEST(Feature, OtherGeometriesGiveTheirBoundingBoxCentre) {
  auto f = DecodeFeature(R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[10,0],[20,4],[14,2]]}})");
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->IsPoint());
  // The first coordinates run from 10 to 20, so the centre is 15; the mean of the three points
  // would be about 14.7.
  EXPECT_EQ((*f)->Lat(), 15);
  EXPECT_EQ((*f)->Lon(), 2);
  auto again = EncodeFeature(f->get());
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(R"("geometry":{"type":"LineString","coordinates":[[10,0],[20,4],[14,2]]})"), std::string::npos);
}

TEST(Feature, RefusesWhatIsNoFeature) {
  for (const char* text : {"", "{", "[]", R"({"type":"Point","coordinates":[1,2]})", R"({"geometry":{}})",
                           R"({"type":"Feature","geometry":{"type":"Point","coordinates":["a","b"]}})",
                           R"({"type":"Feature","geometry":"x"})", R"({"type":"Feature","properties":[1]})"})
    EXPECT_FALSE(DecodeFeature(text)) << text;
}

TEST(Feature, NonFiniteCoordinateIsAnEncodingError) {
  // JSON has no form for NaN, so encoding must fail.
  auto r = EncodeFeature(NewPoint(std::nan(""), 1, "x").get());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Contains("unsupported value"));
}

}  // namespace
}  // namespace kindrel::internal
