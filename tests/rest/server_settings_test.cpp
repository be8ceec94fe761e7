// The REST door's limits and time-outs as the configuration gives them.

#include <optional>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "httpd/request_framing.hpp"
#include "support/descriptor_limit.hpp"
#include "support/usable_cores.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

// Turns small YAML fragments into a configuration and checks what the door's readers make of them.
// Yaml sets the given lines under "services: kindrel-api:", so each needs four blanks of
// indentation to land in that section. Text that does not parse is recorded as a failure and
// yields an empty configuration, which lets the test run on. The result goes either to
// ReadServerOptions for limits and time-outs or, through ReadDoor, to the operator table and door
// settings.
config::Config Yaml(const std::string& members) {
  auto cfg = config::ParseConfig("services:\n  kindrel-api:\n" + members, "yaml");
  EXPECT_TRUE(cfg.has_value());
  return cfg.value_or(config::Config());
}

// The door's settings over the operator table of the same configuration, as the service reads them.
Result<DoorSettings> ReadDoor(const config::Config& cfg) { return ReadDoorSettings(cfg, ReadAuthorizedOperators(cfg)); }

TEST(ServerSettingsTest, DefaultsWhenNothingIsSet) {
  // The address is there only to give the section a member; it sets none of the options checked
  // below.
  auto options = std::optional(ReadServerOptions(Yaml("    address: \":0\"\n")));
  EXPECT_EQ(options->header_timeout, 10s);
  EXPECT_EQ(options->body_timeout, 30s);
  EXPECT_EQ(options->idle_timeout, 60s);
  EXPECT_EQ(options->write_timeout, 60s);
  EXPECT_EQ(options->header_limit, 16384u);
  // Three quarters of the open-file limit, at most 4096. The division comes first: a limit of 1024
  // gives 256 * 3 = 768, while 8192 gives 6144 and is held at 4096.
  EXPECT_EQ(options->max_connections, std::min<size_t>(4096, support::OpenFileLimit() / 4 * 3));
  // Half the cores the process may run on: a pinned service (taskset) counts only its own.
  EXPECT_EQ(options->io_threads, std::max(2, support::UsableCores() / 2));
}

TEST(ServerSettingsTest, EveryKeyIsRead) {
  // The four time-outs all differ, so a key read into the wrong field would show. They are in
  // seconds and may have a fraction: 0.5 becomes 500 ms.
  auto options =
      std::optional(ReadServerOptions(Yaml("    header_timeout: 0.5\n    body_timeout: 2\n    idle_timeout: 3\n"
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

TEST(ServerSettingsTest, ValuesThatDoNotReadKeepTheirDefaultAndTheHeaderLimitStaysInRange) {
  // Two rules meet here. A value that is no number, is negative or is zero falls back to the
  // default, while a header limit that is merely too large is brought down to the ceiling.
  auto options =
      ReadServerOptions(Yaml("    idle_timeout: soon\n    body_timeout: -3\n    max_connections: 0\n"
                             "    max_header_bytes: 1048576\n    io_threads: 0\n"));
  EXPECT_EQ(options.idle_timeout, 60s);
  EXPECT_EQ(options.body_timeout, 30s);
  EXPECT_EQ(options.max_connections, std::min<size_t>(4096, support::OpenFileLimit() / 4 * 3));
  EXPECT_EQ(options.header_limit, httpd::kHeaderBytesCeiling) << "the parser holds no more";
  EXPECT_EQ(options.io_threads, DefaultIoThreads());
  // The header limit is held from below as well: 10 is raised to the least size and not replaced
  // by the default of 16384.
  EXPECT_EQ(ReadServerOptions(Yaml("    max_header_bytes: 10\n")).header_limit, kLeastHeaderBytes);
  // Too many threads are cut to the maximum, whereas the 0 above gave the default.
  EXPECT_EQ(ReadServerOptions(Yaml("    io_threads: 1000\n")).io_threads, static_cast<int>(kMostIoThreads));
}

TEST(ServerSettingsTest, TheFairnessBoundsAreRead) {
  auto defaults = ReadServerOptions(Yaml("    address: \":0\"\n"));
  EXPECT_EQ(defaults.operator_share, 0.5);
  EXPECT_EQ(defaults.rate_per_second, static_cast<double>(kDefaultRatePerSecond));
  EXPECT_EQ(defaults.rate_burst, static_cast<double>(kDefaultRateBurst));
  // 256 shifted by 20 bits is 268435456 bytes, that is 256 MiB.
  EXPECT_EQ(defaults.max_answer_bytes, size_t{256} << 20);
  auto options =
      ReadServerOptions(Yaml("    operator_share: 0.25\n    rate_per_second: 7\n    rate_burst: 9\n"
                             "    routing_queue: 11\n    listing_queue: 12\n    listing_workers: 3\n"
                             "    database_waiting: 13\n    max_operator_connections: 14\n"
                             "    max_keyless_connections: 15\n    max_answer_bytes: 1000000\n"
                             "    queue_timeout: 2.5\n"));
  EXPECT_EQ(options.queue_timeout, 2500ms);
  EXPECT_EQ(options.operator_share, 0.25);
  EXPECT_EQ(options.rate_per_second, 7);
  EXPECT_EQ(options.rate_burst, 9);
  EXPECT_EQ(options.routing_queue, 11u);
  EXPECT_EQ(options.listing_queue, 12u);
  EXPECT_EQ(options.listing_workers, 3);
  EXPECT_EQ(options.database_waiting, 13u);
  EXPECT_EQ(options.max_operator_connections, 14u);
  EXPECT_EQ(options.max_keyless_connections, 15u);
  EXPECT_EQ(options.max_answer_bytes, 1000000u);
  // A share that is out of range is dropped for the default and not moved to the nearest bound:
  // 1.5 gives 0.5, not 1.
  for (const char* share : {"0", "1.5", "half", "-0.5"})
    EXPECT_EQ(ReadServerOptions(Yaml(std::string("    operator_share: \"") + share + "\"\n")).operator_share, 0.5)
        << share;
  // Zero is a real setting here and is kept, unlike max_connections and io_threads, where it means
  // the default.
  EXPECT_EQ(ReadServerOptions(Yaml("    rate_per_second: 0\n")).rate_per_second, 0) << "0: no rate limit";
}

TEST(ServerSettingsTest, AnUnlimitedMarkFreesTheOperatorAndKeepsItsName) {
  // The mark follows the name after a blank in the same value, so it must be split off before the
  // name is used. The second operator shows that only marked ones are listed as unlimited.
  auto settings =
      ReadDoor(Yaml("    authorized_operators:\n      key-1: \"free.example.org unlimited\"\n"
                    "      key-2: limited.example.org\n"));
  ASSERT_TRUE(settings.has_value());
  // OwnerOf returns a pointer that is null for an unknown key, so it is checked before the name is
  // read through it.
  ASSERT_NE(settings->operators->OwnerOf("key-1"), nullptr);
  EXPECT_EQ(*settings->operators->OwnerOf("key-1"), "free.example.org");
  EXPECT_EQ(settings->operators->Unlimited(), std::vector<std::string>{"free.example.org"});
}

TEST(ServerSettingsDeathTest, AnOperatorNamedAsTheGrpcDoorEndsTheStartAsAConfigurationFault) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reading the settings ends the process itself, with status 2, and does not return an error. The
  // text is matched against what the child writes to stderr.
  EXPECT_EXIT(ReadDoor(Yaml("    authorized_operators:\n      some-key: internal-grpc\n")),
              ::testing::ExitedWithCode(2), "the operator name \"internal-grpc\" is the gRPC door's own");
}

}  // namespace
}  // namespace kindrel::rest::testing
