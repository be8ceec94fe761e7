/*
 * Checks how single setting values are parsed from text, and how readers look a key up in a config
 * and fall back to a default. The first groups feed rows of text straight to a parser, where
 * nullopt means the text is refused. Later tests parse a small YAML text and compare the value
 * each reader gives. A Reading alive on the stack makes the same readers also record faults and
 * values in use, so the place where a test declares it matters.
 */
#include "config/setting_values.hpp"

#include "config/reading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kindrel::config {
namespace {

using std::chrono::milliseconds;

TEST(SettingValues, SecondsArePositiveAndMayHoldFractions) {
  // "1.0005" is 1000.5 ms and must give 1001, so a fraction of a millisecond is rounded, not cut
  // off. "1e30" is a finite number and is still refused for its size.
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"30", milliseconds(30000)},  {"0.25", milliseconds(250)}, {"1.0005", milliseconds(1001)},
      {"2e1", milliseconds(20000)}, {"0", std::nullopt},         {"-1", std::nullopt},
      {"", std::nullopt},           {"5s", std::nullopt},        {" 5", std::nullopt},
      {"nan", std::nullopt},        {"inf", std::nullopt},       {"1e30", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseSeconds(text), expected) << '"' << text << '"';
}

TEST(SettingValues, CountsArePositiveDecimalIntegers) {
  // The last row has more digits than the largest uint64_t, so it must be refused rather than wrap
  // round to some smaller count.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"1", 1},
      {"4194304", 4194304},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"12k", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseCount(text), expected) << '"' << text << '"';
}

TEST(SettingValues, UnusableOrMissingKeysKeepTheDefault) {
  auto cfg = ParseConfig("a:\n  timeout: 2.5\n  bad: soon\n  count: 7\n", "yaml");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(SecondsOr(*cfg, "a.timeout", milliseconds(1)), milliseconds(2500));
  EXPECT_EQ(SecondsOr(*cfg, "a.bad", milliseconds(1)), milliseconds(1));
  EXPECT_EQ(SecondsOr(*cfg, "a.missing", milliseconds(1)), milliseconds(1));
  // The key is written with other capitals than in the YAML and still finds the 7.
  EXPECT_EQ(CountOr(*cfg, "A.Count", 3), 7u);
  // "2.5" is usable as seconds but is not a whole number, so the same key gives the default here.
  EXPECT_EQ(CountOr(*cfg, "a.timeout", 3), 3u);
}

TEST(SettingValues, SizesTakeBinaryUnits) {
  // Units are powers of 1024: "64KiB" is 64 * 1024 = 65536. In the last row the digits alone fit
  // in 64 bits, but times 2^30 they do not, so the multiplication has to be checked for overflow
  // too.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"65536", 65536},
      {"64KiB", 65536},
      {"4MiB", 4194304},
      {"1GiB", 1073741824},
      {"512B", 512},
      {"0", std::nullopt},
      {"KiB", std::nullopt},
      {"4 MiB", std::nullopt},
      {"4MB", std::nullopt},
      {"-1KiB", std::nullopt},
      {"99999999999999GiB", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseSize(text), expected) << '"' << text << '"';
}

TEST(SettingValues, AddressesAreHostColonPort) {
  // The host may be empty, and port 0 is allowed. An IPv6 host needs its brackets, since in
  // "::1:80" the port's colon cannot be told from the others.
  for (const char* good : {"127.0.0.1:9090", ":8080", "localhost:0", "[::1]:443", "db.internal:65535"})
    EXPECT_TRUE(IsAddress(good)) << good;
  for (const char* bad : {"", "localhost", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:http", "::1:80", "a b:1"})
    EXPECT_FALSE(IsAddress(bad)) << bad;
}

// While a reading is open, a value that is set but unusable is a fault naming the key and the
// value; the reader still gives its default, and an unset key is no fault.
TEST(SettingValues, AReadingRecordsEachFaultAndEachKeyWithItsValueInUse) {
  auto cfg = ParseConfig(
      "a:\n  timeout: soon\n  count: 0\n  size: 4MiB\n  big: 70000\n  at: nowhere\n"
      "  password: 12\n  fine: 2.5\n",
      "yaml");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // No reader below is handed this object; they record in it because it is open, so it must be
  // declared before the first of them runs.
  Reading reading;
  EXPECT_EQ(SecondsOr(*cfg, "a.timeout", milliseconds(7)), milliseconds(7));
  EXPECT_EQ(CountOr(*cfg, "a.count", 3), 3u);
  EXPECT_EQ(SizeOr(*cfg, "a.size", 1), 4194304u);
  EXPECT_EQ(ReadCount(*cfg, "a.big", 5, 1, 65535), 5u);
  EXPECT_EQ(ReadAddress(*cfg, "a.at", ":1"), ":1");
  // Only a lower bound is given, and 12 is under it. The default 1 is under it as well and is
  // still returned: bounds apply to the configured text, not to the default.
  EXPECT_EQ(ReadCount(*cfg, "a.password", 1, 100), 1u);
  EXPECT_EQ(SecondsOr(*cfg, "a.fine", milliseconds(1)), milliseconds(2500));
  EXPECT_EQ(SecondsOr(*cfg, "a.unset", milliseconds(1500)), milliseconds(1500));
  // Faults are kept in the order of the reads. FaultAfter(n) passes over the first n, so
  // FaultAfter(1) is the second fault.
  ASSERT_EQ(reading.FaultCount(), 5u);
  EXPECT_EQ(reading.FirstFault()->message(), "a.timeout \"soon\" is not a number of seconds from 0.001 to 604800");
  EXPECT_EQ(reading.FaultAfter(1)->message(), "a.count \"0\" is not a whole number of at least 1");
  EXPECT_EQ(reading.FaultAfter(2)->message(), "a.big \"70000\" is not a whole number from 1 to 65535");
  EXPECT_EQ(reading.FaultAfter(3)->message(),
            "a.at \"nowhere\" is not an address host:port with a port from 0 to 65535");
  EXPECT_EQ(reading.FaultAfter(4)->message(), "a.password \"(hidden)\" is not a whole number of at least 100")
      << "a secret's value is never shown";
  EXPECT_EQ(reading.Effective().at("a.fine"), "2.5");
  EXPECT_EQ(reading.Effective().at("a.unset"), "1.5") << "a default is a value in use";
  // The refused "soon" does not show up here; the default of 7 ms does, written in seconds.
  EXPECT_EQ(reading.Effective().at("a.timeout"), "0.007");
  EXPECT_TRUE(reading.Knows("A.Fine"));
  EXPECT_FALSE(reading.Knows("a.fin"));
  EXPECT_EQ(reading.Nearest("a.fin"), "a.fine");
  EXPECT_EQ(reading.Nearest("a.tmeout"), "a.timeout");
}

TEST(SettingValues, SecretKeysAreNamedByTheirLastPart) {
  // Only the part after the last dot counts, and the telling word must end it: "a.db_password" is
  // secret, while "a.passwordless" and "a.token_bucket" are not.
  for (const char* secret : {"storage.db.psql.password", "a.db_password", "events.webhook.secret", "x.signing_secret",
                             "a.token", "a.bearer_token", "a.api_key", "services.kindrel-api.authorized_operators"})
    EXPECT_TRUE(IsSecretKey(secret)) << secret;
  for (const char* plain : {"services.kindrel-api.rate.tokens", "a.token_bucket", "services.grpc.tls.private_key_file",
                            "a.passwordless", "name"})
    EXPECT_FALSE(IsSecretKey(plain)) << plain;
}

TEST(SettingValues, WithoutAReadingNothingIsRecorded) {
  auto cfg = ParseConfig("a:\n  timeout: soon\n", "yaml");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(Reading::Current(), nullptr);
  EXPECT_EQ(SecondsOr(*cfg, "a.timeout", milliseconds(7)), milliseconds(7));
  // The same call that just returned its default now fails, because Checked turns the recorded
  // fault into an error. Its reading must be gone afterwards, which the last line checks.
  auto checked = Checked([&] { return SecondsOr(*cfg, "a.timeout", milliseconds(7)); });
  ASSERT_FALSE(checked.has_value()) << "a reader run alone is checked in a reading of its own";
  EXPECT_EQ(Reading::Current(), nullptr);
}

}  // namespace
}  // namespace kindrel::config
