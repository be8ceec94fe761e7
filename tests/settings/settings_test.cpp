/*
 * Checks how one YAML text becomes the settings of the service. Each test runs a text through
 * Parsed and gives the result to ReadSettings. A fault can come back in two places: as the error
 * of the whole read, or inside the result of one door while the rest of the settings stays usable.
 * The tests pin down which fault goes where.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace kindrel::settings {
namespace {

using namespace std::chrono_literals;

// A gtest ASSERT needs a void function, so a parse failure is recorded with EXPECT and an empty
// Config is returned in place of a value that is not there.
config::Config Parsed(const std::string& yaml) {
  auto cfg = config::ParseConfig(yaml, "yaml");
  EXPECT_TRUE(cfg.has_value()) << yaml;
  return cfg ? *cfg : config::Config();
}

TEST(ServiceSettings, EachModuleGetsItsPartOfOneFile) {
  auto read = ReadSettings(Parsed(R"(name: east
services:
  max_slots_per_driver: 40
  grpc: {enable: true, ip: 127.0.0.1, port: 7001, max_threads: 12}
  kindrel-api:
    enable: true
    address: 127.0.0.1:7002
    idle_timeout: 9
    authorized_operators: {"k-1": op.one}
routing:
  type: valhalla
  valhalla: {base_url: "http://127.0.0.1:7003/", connect_timeout: 2}
storage:
  db:
    type: psql
    psql: {host: db.internal, port: 6543, schema: rides, tables: {drivers: d, passengers: p, bookings: b},
           max_connections: 7, max_large_listings: 3, search_index: false}
shutdown: {drain_timeout: 12}
)"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->name, "east");
  EXPECT_EQ(read->ops.drain_timeout, 12s);
  EXPECT_EQ(read->routing_type, "valhalla");
  EXPECT_EQ(read->routing_base_url, "http://127.0.0.1:7003/");
  EXPECT_EQ(read->routing_limits.connect_timeout, 2s);
  EXPECT_EQ(read->handler.max_slots_per_driver, 40u);
  EXPECT_EQ(read->storage.type, "psql");
  EXPECT_EQ(read->storage.psql.connection.host, "db.internal");
  EXPECT_EQ(read->storage.psql.connection.port, 6543);
  EXPECT_EQ(read->storage.psql.schema, "rides");
  EXPECT_EQ(read->storage.psql.bookings_table, "b");
  EXPECT_EQ(read->storage.psql.max_connections, 7u);
  EXPECT_EQ(read->storage.psql.max_large_listings, 3u);
  EXPECT_FALSE(read->storage.psql.search_index.enabled);
  ASSERT_TRUE(read->grpc_enabled && read->grpc.has_value());
  EXPECT_EQ(read->grpc->address, "127.0.0.1:7001");
  EXPECT_EQ(read->grpc->limits.max_threads, 12);
  ASSERT_TRUE(read->rest_enabled && read->rest.has_value());
  EXPECT_EQ(read->rest->address, "127.0.0.1:7002");
  EXPECT_EQ(read->rest->options.idle_timeout, 9s);
  const std::string* owner = read->rest->operators->OwnerOf("k-1");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(*owner, "op.one");
}

TEST(ServiceSettings, ADoorsTlsFaultStaysWithThatDoorAndOnlyWhenItIsOn) {
  const std::string missing = "tls: {certificate_file: /nonexistent/cert.pem, private_key_file: /nonexistent/key.pem}";
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "doors on" : "doors off");
    const std::string enable = on ? "true" : "false";
    auto read = ReadSettings(Parsed("services:\n  grpc: {enable: " + enable + ", port: 1, " + missing +
                                    "}\n  kindrel-api: {enable: " + enable + ", " + missing + "}\n"));
    // The read as a whole succeeds even with the doors on, since the missing files are reported
    // inside grpc and rest. With the doors off the same paths give no error at all.
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->grpc.has_value(), !on);
    EXPECT_EQ(read->rest.has_value(), !on);
    if (on) {
      EXPECT_NE(read->grpc.error().message().find("cert.pem"), std::string::npos) << read->grpc.error().message();
    }
  }
}

TEST(ServiceSettings, AnUnusableOperationsSettingIsTheError) {
  auto read = ReadSettings(Parsed("logging:\n  level: loud\n"));
  ASSERT_FALSE(read.has_value());
  // The message has to quote the rejected value, so that it can be found in the configuration.
  EXPECT_NE(read.error().message().find("loud"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace kindrel::settings
