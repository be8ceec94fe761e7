/*
 * Checks how a storage is opened from YAML settings, and the text that the client library is given
 * to connect with. The connection string and port tests run without a server, as does the refusal
 * of unknown storage types; tests that connect start with KINDREL_REQUIRE_POSTGRES. Failures are
 * looked at from two sides: the error returned to the caller, and the log lines held by a
 * LogCapture that lives for one case.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "storage/postgresql/connection_string.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/settings.hpp"
#include "storage/storage.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

using postgresql::BuildConnectionString;
using postgresql::ConnectionSettings;
using postgresql::ParsePort;

// A text that does not parse is recorded as a test failure but does not stop the test: an empty
// configuration takes its place, so callers can dereference the result.
std::shared_ptr<const config::Config> Yaml(const std::string& text) {
  auto cfg = config::ParseConfig(text, "yaml");
  EXPECT_TRUE(cfg) << cfg.error().message();
  return std::make_shared<const config::Config>(cfg.value_or(config::Config{}));
}

TEST(NewStorage, OnlyLowerCasePsqlIsSupported) {
  for (const std::string type : {"PSQL", "postgres", "Psql", ""}) {
    LogCapture logs;
    auto s = NewStorage(ReadStorageSettings(*Yaml("storage:\n  db:\n    type: '" + type + "'\n")));
    ASSERT_FALSE(s);
    // The type is repeated as it was written, so the empty one leaves two spaces in a row:
    // "storage type  is not supported".
    EXPECT_EQ(s.error().message(), "storage type " + type + " is not supported");
    EXPECT_TRUE(logs.Lines().empty());
  }
}

TEST(NewStorage, PsqlOpensPostgresql) {
  KINDREL_REQUIRE_POSTGRES();
  auto s = NewStorage(ReadStorageSettings(*kindrel::testing::StorageConfig(kindrel::testing::TestPostgres())));
  ASSERT_TRUE(s) << s.error().message();
  // A fresh ID matches no passenger, so an error ending in kNoRows shows that the query reached
  // the server and was answered.
  auto missing = (*s)->GetPassenger(kindrel::testing::NewUuid());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().ends_with(kNoRows));
}

TEST(ConnectionString, QuotesEveryValue) {
  ConnectionSettings s{"db.example", 5432, "kin drel", "it's a \\secret", "kindrel", "require"};
  s.application_name = "rides 'east'";
  // Inside the quotes, a quote and a backslash each get a backslash before them: it's becomes
  // it\'s and \secret becomes \\secret. The bounds not set above appear with their defaults.
  EXPECT_EQ(
      BuildConnectionString(s),
      R"(host='db.example' port='5432' user='kin drel' password='it\'s a \\secret' dbname='kindrel' sslmode='require')"
      R"( connect_timeout='5' keepalives='1' keepalives_idle='30' keepalives_interval='10' keepalives_count='3')"
      R"( application_name='rides \'east\'' options='-c statement_timeout=30000')");
  // Unset values are still written, as '' or '0', so no key is left without a value.
  EXPECT_TRUE(BuildConnectionString({}).starts_with("host='' port='0' user='' password='' dbname='' sslmode=''"));
}

TEST(ConnectionString, BoundsComeFromTheSettingsOrKeepTheirDefaults) {
  // Fractions and unusable values are mixed on purpose: 2.5 seconds to connect becomes 3, a
  // statement timeout of 0.25 seconds becomes 250 milliseconds, while "soon" and 0 give way to the
  // defaults 10 and 3.
  auto cfg = Yaml(
      "storage:\n  db:\n    psql:\n      port: 6543\n      connect_timeout: 2.5\n      statement_timeout: 0.25\n"
      "      keepalives_idle: 60\n      keepalives_interval: soon\n      keepalives_count: 0\n"
      "      application_name: kindrel-east\n");
  const ConnectionSettings s = postgresql::ReadConnectionSettings(*cfg);
  EXPECT_EQ(s.port, 6543);
  const std::string text = BuildConnectionString(s);
  // The spaces around a part make it match a whole entry; options has none after it because it
  // ends the string.
  for (const char* part :
       {" connect_timeout='3' ", " keepalives_idle='60' ", " keepalives_interval='10' ", " keepalives_count='3' ",
        " application_name='kindrel-east' ", " options='-c statement_timeout=250'"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " not in " << text;
  EXPECT_EQ(postgresql::ReadConnectionSettings(config::Config{}).application_name, "kindrel");
}

TEST(ConnectionString, PortIsDecimalOrZero) {
  // A leading plus is accepted, but a number followed by other characters, or one too large for an
  // int, gives 0 and not a partial value.
  const std::pair<const char*, int> cases[] = {{"5432", 5432}, {"+5432", 5432}, {"abc", 0},        {"", 0},
                                               {"54 32", 0},   {"5432x", 0},    {"99999999999", 0}};
  for (const auto& [text, port] : cases) EXPECT_EQ(ParsePort(text), port) << text;
}

TEST(NewPostgresqlStorage, QualifiesTheTableNamesWithTheSchema) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  auto storage = OpenStorage(pg, "public");
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->Schema(), "public");
  EXPECT_EQ(storage->Tables(),
            (std::map<std::string, std::string>{
                {"bookings", "public.bookings"}, {"drivers", "public.drivers"}, {"passengers", "public.passengers"}}));
  EXPECT_EQ(storage->MaxConnections(), 32u);

  // An empty schema still opens; its statements then fail in the server.
  auto empty = OpenStorage(pg, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Tables().at("drivers"), ".drivers");
  auto read = empty->GetPassenger(kindrel::testing::NewUuid());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Contains("syntax error")) << read.error().message();
  auto search = empty->GetAllDrivers(0);
  ASSERT_FALSE(search);
  EXPECT_TRUE(search.error().Contains("syntax error")) << search.error().message();
}

// Opening fails at the ping; the log line carries the client's error but never the password.
TEST(NewPostgresqlStorage, FailedPingIsLoggedWithoutThePassword) {
  KINDREL_REQUIRE_POSTGRES();
  const auto good = kindrel::testing::TestPostgres();
  struct Case {
    const char* name;
    kindrel::testing::PgSettings pg;
    std::string error_part;
  };
  // Copies the working settings and changes one field, so that each case has a single cause of
  // failure.
  auto with = [&](auto change) {
    auto pg = good;
    change(pg);
    return pg;
  };
  const Case cases[] = {
      {"port abc", with([](auto& pg) { pg.port = "abc"; }), "port"},
      {"empty port", with([](auto& pg) { pg.port = ""; }), "port"},
      {"wrong password", with([](auto& pg) { pg.password = "wrong pass'word"; }), "password authentication failed"},
      {"missing database", with([](auto& pg) { pg.dbname = "no_such_db"; }), "no_such_db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto s = postgresql::NewPostgresqlStorage(
        postgresql::ReadPostgresqlSettings(*kindrel::testing::StorageConfig(c.pg, "kindrel")));
    ASSERT_FALSE(s);
    // The caller gets the same fixed message in every case; the cause is found only in the log.
    EXPECT_EQ(s.error().message(), postgresql::kPingFailed);
    EXPECT_EQ(logs.Messages(), std::vector<std::string>{std::string(postgresql::kPingFailedLog)});
    auto error = logs.ErrorOf(postgresql::kPingFailedLog);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->find(c.error_part) != std::string::npos) << *error;
    for (const auto& line : logs.Lines()) {
      // An empty password would be found in any line, so this check needs settings that have one.
      EXPECT_EQ(line.find(c.pg.password), std::string::npos) << line;
      // Part of the wrong password is looked for too, in case a message quotes only a piece of it.
      EXPECT_EQ(line.find("pass'word"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kindrel::storage::testing
