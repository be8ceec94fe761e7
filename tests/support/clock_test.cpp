/*
 * Checks turning twelve-hour clock text into minutes since midnight and back, and splitting a Unix
 * time into local calendar fields. The parsing and formatting tests compare fixed inputs with
 * exact results. The calendar test depends on TZ, which the whole process shares, so it runs in a
 * fixture that puts the variable back afterwards.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kindrel::clock {
namespace {

TEST(ParseKitchen, ReadsTwelveHourTimes) {
  struct Case {
    const char* text;
    int minutes;
  } cases[] = {
      {"9:00 AM", 9 * 60}, {"09:05 AM", 9 * 60 + 5},  {"12:00 AM", 0},           {"12:00 PM", 12 * 60},
      {"11:59 PM", 1439},  {"1:30 PM", 13 * 60 + 30}, {"9:30  AM", 9 * 60 + 30}, {"0:15 AM", 15},
  };
  // Hour 12 counts as 0 before the PM half day is added: 12:00 AM gives 0 and 12:00 PM gives 720.
  // An hour of 0 and a double space before AM are accepted too.
  for (const auto& c : cases) {
    auto t = ParseKitchen(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->minutes, c.minutes) << c.text;
  }
}

TEST(ParseKitchen, ErrorsNameTheValueAndTheLayout) {
  struct Case {
    const char* text;
    // The whole message is compared. A layout mismatch quotes the unread rest and the layout piece
    // expected there: "9-00 AM" stops after the 9, leaving "-00 AM" against ":".
    const char* error;
  } cases[] = {
      {"9:00", R"(parsing time "9:00" as "3:04 PM": cannot parse "" as "PM")"},
      {"9:00 am", R"(parsing time "9:00 am" as "3:04 PM": cannot parse "am" as "PM")"},
      {"9:00AM", R"(parsing time "9:00AM" as "3:04 PM": cannot parse "AM" as " ")"},
      {"x9:00 AM", R"(parsing time "x9:00 AM" as "3:04 PM": cannot parse "x9:00 AM" as "3")"},
      {"9-00 AM", R"(parsing time "9-00 AM" as "3:04 PM": cannot parse "-00 AM" as ":")"},
      {"9:0 AM", R"(parsing time "9:0 AM" as "3:04 PM": cannot parse "0 AM" as "04")"},
      {"13:00 PM", R"(parsing time "13:00 PM": hour out of range)"},
      {"9:60 AM", R"(parsing time "9:60 AM": minute out of range)"},
      {"9:00 AMx", R"(parsing time "9:00 AMx": extra text: "x")"},
      {"", R"(parsing time "" as "3:04 PM": cannot parse "" as "3")"},
  };
  for (const auto& c : cases) {
    auto t = ParseKitchen(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), c.error);
  }
}

TEST(FormatKitchen, WritesWithoutLeadingZero) {
  EXPECT_EQ(FormatKitchen({0}), "12:00 AM");
  EXPECT_EQ(FormatKitchen({9 * 60 + 5}), "9:05 AM");
  EXPECT_EQ(FormatKitchen({12 * 60}), "12:00 PM");
  EXPECT_EQ(FormatKitchen({17 * 60 + 59}), "5:59 PM");
}

class LocalZone : public ::testing::Test {
 protected:
  // Changing TZ alone may leave the C library on the old zone, so tzset must follow setenv.
  void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Initialised when the fixture is built, before a test can call Use. It holds a copy because
  // setenv may invalidate the pointer from getenv, and nullopt records that TZ was unset.
  std::optional<std::string> saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(LocalZone, CalendarFactsFollowTheProcessZone) {
  Use("UTC0");
  // Monday 1 January 2024, 09:30:59 UTC: seconds are dropped.
  EXPECT_EQ(Local(1704101459), (LocalDay{2024, 1, 1, 1, 9 * 60 + 30}));
  EXPECT_EQ(WeekdayLower(Local(1704101400).weekday), "mon");
  Use("UTC-2");  // two hours east of UTC
  EXPECT_EQ(Local(1704101400), (LocalDay{2024, 1, 1, 1, 11 * 60 + 30}));
  EXPECT_EQ(Local(1704146400).day, 2);  // 22:00 UTC is already the next day there
}

}  // namespace
}  // namespace kindrel::clock
