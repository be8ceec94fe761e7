/*
 * Checks how one YAML configuration becomes the settings of the separate modules, and what happens
 * when it is wrong. Parsed turns text into a config, and ReadSettings turns that into one result
 * holding the parts for gRPC, REST, routing, storage, events and operations. A wrong value or an
 * unusable file fails the whole reading, whereas a misspelt key, a weak operator key or a refused
 * webhook is reported beside a usable result. Some tests supply the operator table through an
 * environment variable, which the whole process shares, so they unset it before the next reading
 * that must not see it.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kindrel::settings {
namespace {

using namespace std::chrono_literals;

config::Config Parsed(const std::string& yaml) {
  auto cfg = config::ParseConfig(yaml, "yaml");
  // The function returns a value, so it cannot use ASSERT. Broken YAML marks the test as failed,
  // and the reading goes on with an empty config.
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
  valhalla: {base_url: "http://127.0.0.1:7003/", connect_timeout: 2, max_answer_bytes: 64KiB}
storage:
  db:
    type: psql
    psql: {host: db.internal, port: 6543, schema: rides, tables: {drivers: d, passengers: p, bookings: b},
           max_connections: 7, max_large_listings: 3, search_index: false}
shutdown: {drain_timeout: 12}
)"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->name, "east");
  // Bare numbers for timeouts are whole seconds.
  EXPECT_EQ(read->ops.drain_timeout, 12s);
  EXPECT_EQ(read->routing_type, "valhalla");
  EXPECT_EQ(read->routing_base_url, "http://127.0.0.1:7003/");
  EXPECT_EQ(read->routing_limits.connect_timeout, 2s);
  // Sizes take binary units: 64KiB is 64 * 1024 = 65536 bytes.
  EXPECT_EQ(read->routing_limits.max_answer_bytes, 65536u);
  EXPECT_EQ(read->handler.max_slots_per_driver, 40u);
  EXPECT_EQ(read->storage.type, "psql");
  EXPECT_EQ(read->storage.psql.connection.host, "db.internal");
  EXPECT_EQ(read->storage.psql.connection.port, 6543);
  EXPECT_EQ(read->storage.psql.schema, "rides");
  EXPECT_EQ(read->storage.psql.bookings_table, "b");
  EXPECT_EQ(read->storage.psql.max_connections, 7u);
  EXPECT_EQ(read->storage.psql.max_large_listings, 3u);
  EXPECT_FALSE(read->storage.psql.search_index.enabled);
  // Both the switch and the optional are checked before the optional is opened below. The gRPC
  // address is joined from ip and port, while the REST one is given whole.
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

// The events' part and the webhooks come with the other settings, read once; the REST door, its
// connection accounts and a reload share the one operator table that the reading built. The
// webhooks are read whether the door is on or off, and only a door that is on shows the table.
TEST(ServiceSettings, TheEventsAndOneOperatorTableComeWithTheOtherSettings) {
  auto read = ReadSettings(Parsed(R"(services:
  kindrel-api:
    enable: true
    authorized_operators:
      "k-1": op.one
      "webhook:op.one": "https://hooks.example.org/one"
      "webhook-secret:op.one": "s3cret"
      "webhook:op.two": "ftp://hooks.example.org/two"
events: {delivery_threads: 3, relay_messages: true}
)"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->events.delivery_threads, 3u);
  EXPECT_TRUE(read->events.relay_messages);
  ASSERT_TRUE(read->rest.has_value());
  EXPECT_TRUE(read->rest->relay_messages);
  // Webhook addresses and secrets sit in the operator table as entries with a prefix before the
  // operator's name. The entry of op.two, with an ftp address and no secret, lands in
  // refused_webhooks and does not fail the reading.
  ASSERT_EQ(read->webhooks.size(), 1u);
  EXPECT_EQ(read->webhooks.at("op.one").url, "https://hooks.example.org/one");
  ASSERT_EQ(read->refused_webhooks.size(), 1u);
  EXPECT_TRUE(read->refused_webhooks[0].ends_with("op.two")) << read->refused_webhooks[0];
  // These compare addresses, not contents: equal but separate tables would fail here, because a
  // change made to one would not reach the holders of the other.
  EXPECT_EQ(read->rest->operators.get(), read->operators.get());
  EXPECT_EQ(read->rest->options.operators.get(), read->operators.get());
  EXPECT_EQ(read->effective.count("services.kindrel-api.authorized_operators"), 1u);

  // Without an enable key the REST door is off. Its webhook is still read, but the table no longer
  // appears among the effective settings.
  auto off = ReadSettings(Parsed(R"(services:
  kindrel-api:
    authorized_operators: {"webhook:op.one": "https://hooks.example.org/one", "webhook-secret:op.one": s3cret}
)"));
  ASSERT_TRUE(off.has_value()) << off.error().message();
  EXPECT_EQ(off->webhooks.size(), 1u);
  EXPECT_EQ(off->effective.count("services.kindrel-api.authorized_operators"), 0u);
}

// A door's TLS files are read with every other setting, so an unusable one fails the reading
// before anything is opened; a door that is off reads none.
TEST(ServiceSettings, ADoorsTlsFaultFailsTheReadingOnlyWhenItIsOn) {
  // Neither path exists, so any attempt to load the files must fail.
  const std::string missing = "tls: {certificate_file: /nonexistent/cert.pem, private_key_file: /nonexistent/key.pem}";
  for (bool grpc_on : {true, false}) {
    for (bool rest_on : {true, false}) {
      SCOPED_TRACE(std::string("gRPC ") + (grpc_on ? "on" : "off") + ", REST " + (rest_on ? "on" : "off"));
      auto read = ReadSettings(
          Parsed("services:\n  grpc: {enable: " + std::string(grpc_on ? "true" : "false") + ", port: 1, " + missing +
                 "}\n  kindrel-api: {enable: " + (rest_on ? "true" : "false") + ", " + missing + "}\n"));
      // Of the four combinations only the one with both doors off may succeed, and the other three
      // must name the certificate file in the error.
      ASSERT_EQ(read.has_value(), !grpc_on && !rest_on) << (read ? "" : read.error().message());
      if (!read) {
        EXPECT_NE(read.error().message().find("cert.pem"), std::string::npos) << read.error().message();
      }
    }
  }
}

// The measured slips: each is a fault naming the key and the value, or a warning naming the
// nearest known key.
TEST(ServiceSettings, WrongValuesAreFaultsNamingTheKeyAndTheValue) {
  // The fault is the key followed by the quoted value and is looked up as a part of the message.
  // With prot instead of port the real key stays unset, so the error quotes an empty value.
  struct Case {
    const char* yaml;
    const char* fault;
  } cases[] = {
      {"services:\n  grpc: {enable: true, port: abc}\n", R"(services.grpc.port "abc")"},
      {"services:\n  grpc: {enable: true, port: 70000}\n", R"(services.grpc.port "70000")"},
      {"services:\n  grpc: {enable: true, prot: 50051}\n", R"(services.grpc.port "")"},
      {"services:\n  grpc: {enable: true, port: 1, max_threads: 0}\n", R"(services.grpc.max_threads "0")"},
      {"services:\n  kindrel-api: {enable: true, address: \":1\", max_connections: many}\n",
       R"(services.kindrel-api.max_connections "many")"},
      {"services:\n  kindrel-api: {enable: true, address: \":1\", header_timeout: ten}\n",
       R"(services.kindrel-api.header_timeout "ten")"},
      {"services:\n  kindrel-api: {enable: true, address: \"localhost\"}\n",
       R"(services.kindrel-api.address "localhost")"},
      {"services:\n  max_slots_per_driver: lots\n", R"(services.max_slots_per_driver "lots")"},
      {"storage:\n  db:\n    psql: {max_connections: -1}\n", R"(storage.db.psql.max_connections "-1")"},
      {"routing:\n  valhalla: {timeout: forever}\n", R"(routing.valhalla.timeout "forever")"},
      {"admin:\n  address: nowhere\n", R"(admin.address "nowhere")"},
      {"shutdown:\n  drain_timeout: soon\n", R"(shutdown.drain_timeout "soon")"},
  };
  // Storage, routing and admin values are judged even when the text configures nothing else, so a
  // bad one fails the reading by itself.
  for (const auto& c : cases) {
    auto read = ReadSettings(Parsed(c.yaml));
    ASSERT_FALSE(read.has_value()) << c.yaml;
    EXPECT_NE(read.error().message().find(c.fault), std::string::npos) << c.yaml << read.error().message();
  }
}

TEST(ServiceSettings, OnAFaultTheUnknownKeysThatMayExplainItAreHandedOver) {
  std::vector<std::string> unknown;
  // A failed reading has no result to carry warnings, so the unknown keys come back through the
  // second argument. Here the missing port is the fault and the misspelt prot is its likely cause.
  auto read = ReadSettings(Parsed("services:\n  grpc: {enable: true, prot: 50051}\n"), &unknown);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), R"(services.grpc.port "" is not a port number from 0 to 65535)");
  EXPECT_EQ(unknown, std::vector<std::string>{"Unknown setting services.grpc.prot is ignored; the nearest known key "
                                              "is services.grpc.port"});
  // A door whose TLS files or operator table fail still knows its other keys.
  const std::string doors =
      "services:\n  grpc: {enable: true, port: 1, max_threads: 8, tls: {certificate_file: /x}}\n"
      "  kindrel-api: {enable: true, address: \":1\", header_timeout: 3}\n";
  // The variable is not valid JSON, so the operator table fails in addition to the TLS files. The
  // keys max_threads and header_timeout are correct and must not be reported as unknown because of
  // that.
  setenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", "not json", 1);
  EXPECT_FALSE(ReadSettings(Parsed(doors), &unknown).has_value());
  unsetenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS");
  // The vector still held the entry from the first reading, so finding it empty also shows that a
  // reading replaces the contents and does not append to them.
  EXPECT_EQ(unknown, std::vector<std::string>{});
}

TEST(ServiceSettings, UnknownKeysAreWarningsNamingTheNearestKnownKey) {
  auto read = ReadSettings(Parsed(R"(admin:
  adress: 127.0.0.1:9090
services:
  grpc: {enable: true, port: 50051, max_thread: 8}
  kindrel-api: {enable: false, adress: ":1"}
loggin:
  level: error
storage:
  db:
    psql: {host: db}
)"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The whole list is compared, including its order, which follows the file here. A misspelt
  // section is matched as part of the full path, so loggin.level leads to logging.level.
  EXPECT_EQ(read->warnings, (std::vector<std::string>{
                                "Unknown setting admin.adress is ignored; the nearest known key is admin.address",
                                "Unknown setting services.grpc.max_thread is ignored; the nearest known key is "
                                "services.grpc.max_threads",
                                "Unknown setting loggin.level is ignored; the nearest known key is logging.level",
                            }))
      << "the keys of a door that is off are not judged";
}

// The example configuration is the documented list of keys: read whole, it names no unknown key.
TEST(ServiceSettings, TheExampleConfigurationHoldsOnlyKnownKeys) {
  // The test needs the source tree to find the example file, so it is skipped, not failed, where
  // the variable is not set.
  const char* source = std::getenv("KINDREL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "KINDREL_SOURCE_DIR is not set";
  auto cfg = config::ReadConfigFile(std::filesystem::path(source) / "config.example.yaml");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  // The first star opens the result of reading the file and the second the config held within it.
  auto read = ReadSettings(**cfg);
  ASSERT_FALSE(read.has_value()) << "its placeholder keys are refused";
  EXPECT_EQ(read.error().message().find("$2a$"), std::string::npos) << "the key is never shown";
  EXPECT_NE(read.error().message().find("operator.example.org"), std::string::npos) << read.error().message();
  // With keys of its own, the example reads without a warning.
  setenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", R"({"a-long-random-key-of-our-own-0123456789": "op"})", 1);
  // The same loaded config now succeeds, so the variable is consulted when the settings are read,
  // not when the file is loaded, and it replaces the file's table as a whole: had the two been
  // merged, the placeholder keys would still be refused.
  auto own = ReadSettings(**cfg);
  // Unset before the assertions, since a failing ASSERT leaves the test at once and the variable
  // would reach later tests.
  unsetenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS");
  ASSERT_TRUE(own.has_value()) << own.error().message();
  EXPECT_EQ(own->warnings, std::vector<std::string>{});
  // The effective settings keep the real value, and hiding happens in DescribeEffective. Code that
  // prints the map directly would therefore reveal the password.
  EXPECT_EQ(own->effective.at("storage.db.psql.password"), "change-me");
  EXPECT_NE(DescribeEffective(*own).find("storage.db.psql.password = (hidden)\n"), std::string::npos);
  EXPECT_EQ(DescribeEffective(*own).find("change-me"), std::string::npos);
  EXPECT_NE(DescribeEffective(*own).find("services.kindrel-api.header_timeout = 10\n"), std::string::npos);
}

TEST(ServiceSettings, OperatorTable) {
  // A placeholder that must be refused as a key, and whose text must not turn up in the error
  // message.
  const std::string sample = "$2a$10$replace.this.with/another.key.of.your.own.0123456789abcdef";
  struct Case {
    std::string table;  // JSON object, as the variable carries it
    const char* fault;  // null: read
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({")" + sample + R"(":"op.sample"})", "the key of operator op.sample is a placeholder", {}},
      {R"({"sha256:F1526F688477C58367DE3E2AEB4E973AE1F92AF6523A01D1E4DECB9E1ADB1B72":"op.hashed"})",
       "the key of operator op.hashed is a placeholder",
       {}},
      {"not json", "authorized_operators cannot be read", {}},
      {R"({"short-key":"op.short","a-long-random-key-of-our-own-0123456789":"op.long"})",
       nullptr,
       {std::string(kSampleKeyOpening) + "op.short" + std::string(kShortKeyClosing)}},
  };
  for (const auto& c : cases) {
    setenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", c.table.c_str(), 1);
    auto read = ReadSettings(Parsed("services:\n  kindrel-api: {enable: true, address: \":1\"}\n"));
    // The config given here is empty, so the table can come only from the variable. Reading the
    // table alone must agree with the full reading on success and failure, and both run before the
    // variable is unset.
    auto table = ReadOperatorTable(Parsed(""));
    unsetenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS");
    if (c.fault != nullptr) {
      ASSERT_FALSE(read.has_value()) << c.table;
      EXPECT_NE(read.error().message().find(c.fault), std::string::npos) << read.error().message();
      EXPECT_EQ(read.error().message().find(sample), std::string::npos);
      EXPECT_FALSE(table.has_value());
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->warnings, c.warnings);
      ASSERT_TRUE(table.has_value());
      // A short key draws a warning but still works, so it has to be found in the table.
      EXPECT_NE(table->operators->OwnerOf("short-key"), nullptr);
    }
  }
  // This relies on the loop having unset the variable, as the text itself holds no table either.
  auto absent = ReadSettings(Parsed("services:\n  kindrel-api: {enable: true, address: \":1\"}\n"));
  ASSERT_TRUE(absent.has_value()) << "an absent table is an empty one: " << absent.error().message();
}

// Faults in the operations part, such as an unknown log level, fail the whole reading too, and the
// message quotes the value.
TEST(ServiceSettings, AnUnusableOperationsSettingIsTheError) {
  auto read = ReadSettings(Parsed("logging:\n  level: loud\n"));
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("loud"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace kindrel::settings
