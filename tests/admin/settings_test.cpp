/*
 * Feeds small JSON and YAML texts through ParseConfig into ReadOpsSettings and compares the typed
 * settings that come out. One test runs a table of texts through a single key to fix its range and
 * exact error; the other covers an empty configuration, a filled one and texts to be refused.
 * Parsing is asserted to succeed first, so a refusal comes from the settings reader and not from
 * the parser.
 */
#include "admin/settings.hpp"

#include <gtest/gtest.h>

namespace kindrel::admin {
namespace {

using namespace std::chrono_literals;

// Seconds follow the one policy of every setting: a decimal number from 0.001 to 604800 (a week),
// rounded up to the millisecond; anything else is an error naming the key and the value.
TEST(Settings, SecondsReadAsDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> want;  // nullopt: refused
  };
  // Both edges are tried from each side: 0.001 and 604800 pass, 0.0001 and 604801 do not. Rounding
  // up does not rescue 0.0001, which is a tenth of a millisecond. An empty text gives the default
  // of 30 s.
  const Case cases[] = {
      {"", 30s},
      {"30", 30s},
      {"0.5", 500ms},
      {"0.001", 1ms},
      {"604800", 604800s},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"0.0001", std::nullopt},
      {"604801", std::nullopt},
      {"30s", std::nullopt},
      {" 30", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    // The value is put in quotes so that texts such as "nan", " 30" and the empty one are valid
    // JSON and reach the reader unchanged.
    auto cfg = config::ParseConfig(std::string(R"({"shutdown":{"drain_timeout":")") + c.text + "\"}}", "json");
    ASSERT_TRUE(cfg.has_value()) << c.text;
    auto got = ReadOpsSettings(*cfg);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->drain_timeout, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), std::string("shutdown.drain_timeout \"") + c.text +
                                           "\" is not a number of seconds from 0.001 to 604800");
    }
  }
}

TEST(Settings, DefaultsAndEveryKey) {
  auto none = ReadOpsSettings(config::Config());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->admin_address, "");
  EXPECT_EQ(none->readiness_timeout, 2s);
  EXPECT_EQ(none->readiness_interval, 5s);
  EXPECT_EQ(none->drain_timeout, 30s);
  EXPECT_EQ(none->log_level, logging::Level::kInfo);
  EXPECT_EQ(none->access_format, logging::AccessFormat::kPlain);

  auto parsed = config::ParseConfig(
      "admin:\n  address: 127.0.0.1:9090\nreadiness:\n  timeout: 0.25\n  interval: 1\nshutdown:\n"
      "  drain_timeout: 45\nlogging:\n  level: error\n  format: json\n",
      "yaml");
  ASSERT_TRUE(parsed.has_value());
  auto all = ReadOpsSettings(*parsed);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->admin_address, "127.0.0.1:9090");
  EXPECT_EQ(all->readiness_timeout, 250ms);
  EXPECT_EQ(all->readiness_interval, 1s);
  EXPECT_EQ(all->drain_timeout, 45s);
  EXPECT_EQ(all->log_level, logging::Level::kError);
  EXPECT_EQ(all->access_format, logging::AccessFormat::kJson);

  // Each text has one faulty value: an interval in words, an unknown level, an unknown format, an
  // address without a port, a port in letters, and a burst that is no number.
  for (const char* bad : {"readiness:\n  interval: soon\n", "logging:\n  level: loud\n", "logging:\n  format: xml\n",
                          "admin:\n  address: localhost\n", "admin:\n  address: 127.0.0.1:http\n",
                          "logging:\n  repeated_lines:\n    burst: many\n"}) {
    auto cfg = config::ParseConfig(bad, "yaml");
    ASSERT_TRUE(cfg.has_value());
    EXPECT_FALSE(ReadOpsSettings(*cfg).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kindrel::admin
