// The REST door's limits and time-outs as the configuration gives them.

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "support/descriptor_limit.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

config::Config Yaml(const std::string& members) {
  auto cfg = config::ParseConfig("services:\n  kindrel-api:\n" + members, "yaml");
  EXPECT_TRUE(cfg.has_value());
  return cfg.value_or(config::Config());
}

TEST(ServerSettingsTest, DefaultsWhenNothingIsSet) {
  auto options = ReadServerOptions(Yaml("    address: \":0\"\n"));
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->header_timeout, 10s);
  EXPECT_EQ(options->body_timeout, 30s);
  EXPECT_EQ(options->idle_timeout, 60s);
  EXPECT_EQ(options->write_timeout, 60s);
  EXPECT_EQ(options->header_limit, 16384u);
  EXPECT_EQ(options->max_connections, std::min<size_t>(4096, support::OpenFileLimit() / 4 * 3));
}

TEST(ServerSettingsTest, EveryKeyIsRead) {
  auto options = ReadServerOptions(Yaml("    header_timeout: 0.5\n    body_timeout: 2\n    idle_timeout: 3\n"
                                        "    write_timeout: 4\n    max_connections: 5\n    max_header_bytes: 2048\n"));
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->header_timeout, 500ms);
  EXPECT_EQ(options->body_timeout, 2s);
  EXPECT_EQ(options->idle_timeout, 3s);
  EXPECT_EQ(options->write_timeout, 4s);
  EXPECT_EQ(options->max_connections, 5u);
  EXPECT_EQ(options->header_limit, 2048u);
}

TEST(ServerSettingsTest, ValuesThatDoNotReadAreRefusedByName) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"    idle_timeout: soon\n",
       "services.kindrel-api.idle_timeout: \"soon\" is not a number of seconds above 0 and at most a day"},
      {"    max_header_bytes: 1048576\n",
       "services.kindrel-api.max_header_bytes: \"1048576\" is not a whole number from 1024 to 65535"},
      {"    max_connections: 0\n", "services.kindrel-api.max_connections: \"0\" is not a whole number from 1 to 2147483647"},
  };
  for (const auto& c : cases) {
    auto options = ReadServerOptions(Yaml(c.yaml));
    ASSERT_FALSE(options.has_value()) << c.yaml;
    EXPECT_EQ(options.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kindrel::rest::testing
