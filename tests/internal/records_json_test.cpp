/*
 * Checks the JSON text of preferences, cars and availability slots in both directions. Preferences
 * and cars leave out members holding their zero value, and reading fills absent ones with it
 * again, so {} and a default record match. Slots instead write each member, and an empty list
 * becomes null. Text of the wrong shape gives an error.
 */
#include "internal/records_json.hpp"

#include <gtest/gtest.h>

namespace kindrel::internal {
namespace {

TEST(PreferencesJson, ZeroMembersAreLeftOut) {
  EXPECT_EQ(EncodePreferences({}), "{}");
  // The second flag, animals, is false and so does not appear in the text.
  EXPECT_EQ(EncodePreferences({true, false, true, true, 2}),
            R"({"smoking":true,"music":true,"is_talker":true,"luggage_size":2})");
  auto back = DecodePreferences("{}");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Preferences{});
  auto full =
      DecodePreferences(R"({"smoking":true,"animals":true,"music":false,"is_talker":true,"luggage_size":3,"extra":1})");
  // The unknown member extra is ignored, not refused.
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Preferences{true, true, false, true, 3}));
  EXPECT_FALSE(DecodePreferences(R"({"luggage_size":"big"})"));
}

TEST(CarJson, EmptyMembersAreLeftOut) {
  EXPECT_EQ(EncodeCar({}), "{}");
  EXPECT_EQ(EncodeCar({"Zoe", "Renault"}), R"({"model":"Zoe","brand":"Renault"})");
  auto back = DecodeCar(R"({"brand":"Renault"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Car{"", "Renault"}));
  EXPECT_FALSE(DecodeCar("not json"));
}

TEST(SlotsJson, EveryMemberWrittenAndEmptyListAsNull) {
  EXPECT_EQ(EncodeRegularAvailabilities({}), "null");
  EXPECT_EQ(EncodePunctualAvailabilities({}), "null");
  EXPECT_EQ(EncodeRegularAvailabilities({{"MON", "9:00 AM", "10:00 AM"}}),
            R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])");
  // Unlike a car's empty texts, empty times are still written.
  EXPECT_EQ(EncodePunctualAvailabilities({{1704067200, "", ""}}),
            R"([{"date":1704067200,"startTime":"","endTime":""}])");
  auto none = DecodeRegularAvailabilities("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto slots = DecodePunctualAvailabilities(R"([{"date":1704067200,"startTime":"9:00 AM","endTime":"10:00 AM"}])");
  ASSERT_TRUE(slots);
  ASSERT_EQ(slots->size(), 1u);
  EXPECT_EQ((*slots)[0], (PunctualAvailabilities{1704067200, "9:00 AM", "10:00 AM"}));
  // A single slot object is refused where a list is expected.
  EXPECT_FALSE(DecodeRegularAvailabilities(R"({"dayOfWeek":"MON"})"));
}

}  // namespace
}  // namespace kindrel::internal
