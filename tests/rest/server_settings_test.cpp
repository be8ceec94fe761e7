// The REST door's limits and time-outs as the configuration gives them.

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "interoperability/kindrel-api/server/request_framing.hpp"
#include "support/descriptor_limit.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

// The members are pasted below the service's key, so each line has to bring four spaces of
// indentation and its own line end. If the text does not parse, the test is marked as failed and
// goes on with an empty configuration.
config::Config Yaml(const std::string& members) {
  auto cfg = config::ParseConfig("services:\n  kindrel-api:\n" + members, "yaml");
  EXPECT_TRUE(cfg.has_value());
  return cfg.value_or(config::Config());
}

TEST(ServerSettingsTest, DefaultsWhenNothingIsSet) {
  auto options = std::optional(ReadServerOptions(Yaml("    address: \":0\"\n")));
  EXPECT_EQ(options->header_timeout, 10s);
  EXPECT_EQ(options->body_timeout, 30s);
  EXPECT_EQ(options->idle_timeout, 60s);
  EXPECT_EQ(options->write_timeout, 60s);
  EXPECT_EQ(options->header_limit, 16384u);
  // Three quarters of the descriptor limit, at most 4096: a limit of 1024 gives 768 connections.
  EXPECT_EQ(options->max_connections, std::min<size_t>(4096, support::OpenFileLimit() / 4 * 3));
  // Half the hardware threads but at least two. hardware_concurrency may return 0 when the count
  // is unknown, and the lower bound covers that too.
  EXPECT_EQ(options->io_threads, std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2)));
}

// The values differ from the defaults, so a key that was not read would show. Time-outs are in
// seconds and may have a fraction: 0.5 becomes 500 ms.
TEST(ServerSettingsTest, EveryKeyIsRead) {
  auto options = std::optional(ReadServerOptions(Yaml("    header_timeout: 0.5\n    body_timeout: 2\n    idle_timeout: 3\n"
                                        "    write_timeout: 4\n    max_connections: 5\n    max_header_bytes: 2048\n"
                                        "    io_threads: 3\n")));
  EXPECT_EQ(options->header_timeout, 500ms);
  EXPECT_EQ(options->body_timeout, 2s);
  EXPECT_EQ(options->idle_timeout, 3s);
  EXPECT_EQ(options->write_timeout, 4s);
  EXPECT_EQ(options->max_connections, 5u);
  EXPECT_EQ(options->header_limit, 2048u);
  EXPECT_EQ(options->io_threads, 3);
}

// Two rules meet here. Text that is no number, a negative time-out and a zero count fall back to
// the default, as if the key were absent. A readable number outside the permitted range is moved
// to the nearest bound instead: a header limit of 1048576 comes down to the ceiling, 10 goes up to
// the least value, and 1000 threads come down to the most allowed.
TEST(ServerSettingsTest, ValuesThatDoNotReadKeepTheirDefaultAndTheHeaderLimitStaysInRange) {
  auto options = ReadServerOptions(Yaml("    idle_timeout: soon\n    body_timeout: -3\n    max_connections: 0\n"
                                        "    max_header_bytes: 1048576\n    io_threads: 0\n"));
  EXPECT_EQ(options.idle_timeout, 60s);
  EXPECT_EQ(options.body_timeout, 30s);
  EXPECT_EQ(options.max_connections, std::min<size_t>(4096, support::OpenFileLimit() / 4 * 3));
  EXPECT_EQ(options.header_limit, kHeaderBytesCeiling) << "the parser holds no more";
  EXPECT_EQ(options.io_threads, DefaultIoThreads());
  EXPECT_EQ(ReadServerOptions(Yaml("    max_header_bytes: 10\n")).header_limit, kLeastHeaderBytes);
  EXPECT_EQ(ReadServerOptions(Yaml("    io_threads: 1000\n")).io_threads, static_cast<int>(kMostIoThreads));
}

}  // namespace
}  // namespace kindrel::rest::testing
