// Limits and time-outs read from the configuration: defaults, accepted forms and refusals.

#include <gtest/gtest.h>

#include "config/setting_values.hpp"

namespace kindrel::config {
namespace {

using std::chrono::milliseconds;

Config WithValue(const std::string& value) {
  auto cfg = ParseConfig("limits:\n  value: \"" + value + "\"\n", "yaml");
  EXPECT_TRUE(cfg.has_value());
  return cfg.value_or(Config());
}

TEST(SettingValuesTest, Seconds) {
  struct Case {
    const char* text;
    long long millis;  // -1: refused
  } cases[] = {
      {"", 7000}, {"10", 10000}, {"0.25", 250}, {"86400", 86400000}, {"0", -1}, {"0.0001", -1},
      {"-1", -1}, {"86401", -1},  {"10s", -1},  {"abc", -1},         {"1e3", -1}, {" 5", -1},
  };
  for (const auto& c : cases) {
    auto read = ReadSeconds(WithValue(c.text), "limits.value", milliseconds(7000));
    if (c.millis < 0) {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().message(),
                std::string("limits.value: \"") + c.text + "\" is not a number of seconds above 0 and at most a day");
    } else {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      EXPECT_EQ(read->count(), c.millis) << c.text;
    }
  }
}

TEST(SettingValuesTest, Counts) {
  struct Case {
    const char* text;
    long long value;  // -1: refused
  } cases[] = {
      {"", 42}, {"1", 1}, {"100", 100}, {"0", -1}, {"101", -1}, {"2.5", -1}, {"ten", -1}, {"+3", -1},
  };
  for (const auto& c : cases) {
    auto read = ReadCount(WithValue(c.text), "limits.value", 42, 1, 100);
    if (c.value < 0) {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().message(), std::string("limits.value: \"") + c.text + "\" is not a whole number from 1 to 100");
    } else {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace kindrel::config
