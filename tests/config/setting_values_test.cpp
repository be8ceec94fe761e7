/*
 * Checks the reading of numeric settings in two layers. The text parsers get tables of accepted
 * and refused spellings, where a refusal is an empty optional. The keyed lookups then run on a
 * small parsed YAML document, where a refused or absent value turns into the default the caller
 * passed.
 */
#include "config/setting_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kindrel::config {
namespace {

using std::chrono::milliseconds;

TEST(SettingValues, SecondsArePositiveAndMayHoldFractions) {
  // 1.0005 s is 1000.5 ms and must come out as 1001, so a half millisecond rounds up and is not
  // cut off.
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"30", milliseconds(30000)}, {"0.25", milliseconds(250)}, {"1.0005", milliseconds(1001)},
      {"2e1", milliseconds(20000)}, {"0", std::nullopt},        {"-1", std::nullopt},
      {"", std::nullopt},           {"5s", std::nullopt},        {" 5", std::nullopt},
      {"nan", std::nullopt},        {"inf", std::nullopt},       {"1e30", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseSeconds(text), expected) << '"' << text << '"';
}

TEST(SettingValues, CountsArePositiveDecimalIntegers) {
  // The long row of nines is beyond the largest uint64_t, about 1.8e19, and must be refused, not
  // wrapped or clamped.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"1", 1}, {"4194304", 4194304}, {"0", std::nullopt}, {"-3", std::nullopt}, {"1.5", std::nullopt},
      {"", std::nullopt}, {"12k", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseCount(text), expected) << '"' << text << '"';
}

TEST(SettingValues, UnusableOrMissingKeysKeepTheDefault) {
  auto cfg = ParseConfig("a:\n  timeout: 2.5\n  bad: soon\n  count: 7\n", "yaml");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(SecondsOr(*cfg, "a.timeout", milliseconds(1)), milliseconds(2500));
  EXPECT_EQ(SecondsOr(*cfg, "a.bad", milliseconds(1)), milliseconds(1));
  EXPECT_EQ(SecondsOr(*cfg, "a.missing", milliseconds(1)), milliseconds(1));
  // The document spells the key a.count, so the lookup has to ignore case.
  EXPECT_EQ(CountOr(*cfg, "A.Count", 3), 7u);
  // 2.5 is a usable duration but not a whole count, so the same key gives the fallback here.
  EXPECT_EQ(CountOr(*cfg, "a.timeout", 3), 3u);
}

}  // namespace
}  // namespace kindrel::config
