/*
 * Checks the configuration from text to lookup: parsing each format, environment variables laid
 * over the parsed values, and files searched for in a folder or named directly. Variables are
 * consulted at lookup, so they act on a Config parsed before they were set. Variables and the
 * startup location belong to the whole process, so tests that set them clear or restore them. The
 * tests of reading afresh depend on real time: pauses of over a second let a file grow old enough
 * for its reading to be kept.
 */
#include "config/config.hpp"

#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace kindrel::config {
namespace {

// A bcrypt-like API key: capitals, "$", "." and "/" must survive untouched.
constexpr const char* kKey = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy.Ab/";

// One format's name, as ParseConfig takes it, and a text in that format holding the shared
// settings.
struct FormatCase {
  const char* format;
  const char* text;
};

// The rows agree in name, port and switches, since one test body runs over all of them. The ini,
// properties and env rows have no operator table, and the test looks for it only in the other
// formats.
const FormatCase kFormats[] = {
    {"yaml",
     "name: demo\nservices:\n  grpc:\n    enable: true\n    port: 50051\n  kindrel-api:\n    enable: false\n"
     "    authorized_operators:\n      \"$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy.Ab/\": Op.Example\n"},
    {"yml",
     "name: demo\nservices:\n  grpc:\n    enable: true\n    port: 50051\n  kindrel-api:\n    enable: false\n"
     "    authorized_operators:\n      \"$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy.Ab/\": Op.Example\n"},
    {"json",
     R"({"name":"demo","services":{"grpc":{"enable":true,"port":50051},"kindrel-api":{"enable":false,)"
     R"("authorized_operators":{"$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy.Ab/":"Op.Example"}}}})"},
    {"toml",
     "name = \"demo\"\n[services.grpc]\nenable = true\nport = 50051\n[services.kindrel-api]\nenable = false\n"
     "[services.kindrel-api.authorized_operators]\n"
     "\"$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy.Ab/\" = \"Op.Example\"\n"},
    {"ini", "name = demo\n[services.grpc]\nenable = true\nport = 50051\n[services.kindrel-api]\nenable = false\n"},
    {"properties",
     "name=demo\nservices.grpc.enable=true\nservices.grpc.port=50051\nservices.kindrel-api.enable=false\n"},
    {"env", "name=demo\nservices.grpc.enable=true\nservices.grpc.port=50051\nservices.kindrel-api.enable=false\n"},
};

class ConfigFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConfigFormats, ReadsNestedSectionsWithCaseInsensitiveKeys) {
  auto cfg = ParseConfig(GetParam().text, GetParam().format);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->GetString("name"), "demo");
  // The port is written as a bare number in YAML, JSON and TOML, yet it reads back as text.
  EXPECT_EQ(cfg->GetString("services.grpc.port"), "50051");
  EXPECT_EQ(cfg->GetString("SERVICES.Grpc.PORT"), "50051");
  EXPECT_TRUE(cfg->GetBool("services.grpc.enable"));
  EXPECT_FALSE(cfg->GetBool("services.kindrel-api.enable"));
  EXPECT_EQ(cfg->GetString("no.such.key"), "");
  EXPECT_FALSE(cfg->GetBool("no.such.key"));
  EXPECT_EQ(cfg->GetString("services"), "");  // a section is no text
  std::string_view f = GetParam().format;
  if (f == "yaml" || f == "yml" || f == "json" || f == "toml") {
    // The operator's key holds a "." of its own, so the table is fetched whole instead of spelling
    // the key into a dotted path. Its capitals must come back as written although lookups by path
    // ignore case.
    auto ops = cfg->GetStringMap("services.kindrel-api.authorized_operators");
    ASSERT_TRUE(ops) << ops.error().message();
    ASSERT_EQ(ops->size(), 1u);
    EXPECT_EQ(ops->begin()->first, kKey);
    EXPECT_EQ(ops->begin()->second, "Op.Example");
  }
}

// The lambda names each run after its format. GoogleTest takes only letters, digits and
// underscores in such names and refuses duplicates, which binds the format names in the table.
INSTANTIATE_TEST_SUITE_P(AllFormats, ConfigFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.format); });

TEST(Config, BooleansAsListed) {
  // The single quotes make each value a YAML string, so GetBool judges the text itself and not a
  // boolean made by the parser.
  for (const char* t : {"true", "1", "t", "T", "TRUE", "True"}) {
    auto cfg = ParseConfig(std::string("x: '") + t + "'\n", "yaml");
    EXPECT_TRUE(cfg->GetBool("x")) << t;
  }
  // Unlisted spellings read as false and not as an error: "yes" and "on", which some YAML readers
  // take for true, and the oddly cased "tRUE" as well.
  for (const char* t : {"false", "yes", "on", "tRUE", "2", ""}) {
    auto cfg = ParseConfig(std::string("x: '") + t + "'\n", "yaml");
    EXPECT_FALSE(cfg->GetBool("x")) << t;
  }
}

class ConfigEnv : public ::testing::Test {
 protected:
  // Runs even after an ASSERT has ended the test early, so no variable leaks into the next one. A
  // variable newly set in these tests has to be added to this list.
  void TearDown() override {
    for (const char* n :
         {"SERVICES_GRPC_PORT", "SERVICES_KINDREL-API_ENABLE", "NAME", "SERVICES_KINDREL-API_AUTHORIZED_OPERATORS",
          "SERVICES_KINDREL_API_ENABLE", "SERVICES_KINDREL_API_ADDRESS", "SERVICES_KINDREL-API_ADDRESS",
          "SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", "SERVICES_GRPC-PORT"})
      unsetenv(n);
  }
};

TEST_F(ConfigEnv, NonEmptyVariablesOverrideTheFile) {
  auto cfg =
      ParseConfig("name: file\nservices:\n  grpc:\n    port: 50051\n  kindrel-api:\n    enable: false\n", "yaml");
  ASSERT_TRUE(cfg);
  setenv("SERVICES_GRPC_PORT", "6000", 1);
  setenv("SERVICES_KINDREL-API_ENABLE", "true", 1);
  setenv("NAME", "", 1);  // empty: does not override
  EXPECT_EQ(cfg->GetString("services.grpc.port"), "6000");
  EXPECT_TRUE(cfg->GetBool("services.kindrel-api.enable"));
  EXPECT_EQ(cfg->GetString("name"), "file");
  // Letters become capitals and dots become underscores, while the hyphen stays.
  EXPECT_EQ(Config::EnvName("services.kindrel-api.enable"), "SERVICES_KINDREL-API_ENABLE");
}

TEST_F(ConfigEnv, UnderscoreSpellingOfHyphenatedKeys) {
  auto cfg = ParseConfig(
      "services:\n  grpc:\n    port: 50051\n  kindrel-api:\n    enable: false\n    address: "
      "\"file:1\"\n",
      "yaml");
  ASSERT_TRUE(cfg);
  // Here the hyphen becomes an underscore too, which gives a name that a shell can assign. A key
  // without a hyphen has nothing more to change.
  EXPECT_EQ(Config::ShellEnvName("services.kindrel-api.enable"), "SERVICES_KINDREL_API_ENABLE");
  EXPECT_EQ(Config::ShellEnvName("services.grpc.port"), "SERVICES_GRPC_PORT");

  // The steps build on each other. The file says false, so true can only come from the underscore
  // variable; the hyphenated one then overrides it with false, and once emptied lets the
  // underscore value through again. The order is hyphenated, underscore, file.
  setenv("SERVICES_KINDREL_API_ENABLE", "true", 1);
  EXPECT_TRUE(cfg->GetBool("services.kindrel-api.enable")) << "the underscore spelling alone";
  setenv("SERVICES_KINDREL-API_ENABLE", "false", 1);
  EXPECT_FALSE(cfg->GetBool("services.kindrel-api.enable")) << "both set: the hyphenated name wins";
  setenv("SERVICES_KINDREL-API_ENABLE", "", 1);
  EXPECT_TRUE(cfg->GetBool("services.kindrel-api.enable")) << "an empty hyphenated variable does not count";

  setenv("SERVICES_KINDREL_API_ADDRESS", "", 1);
  EXPECT_EQ(cfg->GetString("services.kindrel-api.address"), "file:1") << "an empty variable does not override";
  // Only "-" in the key gets a second spelling: no variable name is folded the other way.
  setenv("SERVICES_GRPC-PORT", "7", 1);
  EXPECT_EQ(cfg->GetString("services.grpc.port"), "50051");

  Config empty;
  // The Config is empty, so the table can only come from the variable, read as a JSON object.
  setenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", (std::string(R"({")") + kKey + R"(":"op.example"})").c_str(), 1);
  auto ops = empty.GetStringMap("services.kindrel-api.authorized_operators");
  ASSERT_TRUE(ops) << ops.error().message();
  EXPECT_EQ(ops->at(kKey), "op.example");
  // Valid JSON, but an array: this is an error and not an empty table.
  setenv("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS", "[]", 1);
  auto bad = empty.GetStringMap("services.kindrel-api.authorized_operators");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Contains("SERVICES_KINDREL_API_AUTHORIZED_OPERATORS")) << "names the variable that is set";
}

TEST_F(ConfigEnv, OperatorTableFromTheEnvironmentAsJson) {
  Config cfg;
  setenv("SERVICES_KINDREL-API_AUTHORIZED_OPERATORS", (std::string(R"({")") + kKey + R"(":"op.example"})").c_str(), 1);
  auto ops = cfg.GetStringMap("services.kindrel-api.authorized_operators");
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->at(kKey), "op.example");
  setenv("SERVICES_KINDREL-API_AUTHORIZED_OPERATORS", "not json", 1);
  EXPECT_FALSE(cfg.GetStringMap("services.kindrel-api.authorized_operators"));
  // An unset variable gives an empty table and success, whereas the unreadable one above was an
  // error, so a caller can tell a broken table from none.
  unsetenv("SERVICES_KINDREL-API_AUTHORIZED_OPERATORS");
  auto none = cfg.GetStringMap("services.kindrel-api.authorized_operators");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Gives each test a fresh folder of its own and removes it with its contents afterwards.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kindrel-config-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is written out before the next line reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::filesystem::path dir_;
};

TEST_F(ConfigFiles, FirstExtensionInOrderWins) {
  Write("config.yaml", "name: from-yaml\n");
  Write("config.toml", "name = \"from-toml\"\n");
  auto cfg = ReadConfig(dir_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Both files are valid; TOML is searched for before YAML, although the YAML file was written
  // first.
  EXPECT_EQ((*cfg)->GetString("name"), "from-toml");
}

TEST_F(ConfigFiles, MissingUnparsableOrUnsupportedFilesAreErrors) {
  EXPECT_FALSE(ReadConfig(dir_));
  Write("config", "name: no extension is never read\n");
  EXPECT_FALSE(ReadConfig(dir_));
  Write("config.yaml", "name: [unclosed\n");
  EXPECT_FALSE(ReadConfig(dir_));
  // The broken YAML file has to go first, or the error could be about it instead of the
  // unsupported format.
  std::filesystem::remove(dir_ / "config.yaml");
  Write("config.hcl", "name = \"x\"\n");
  auto hcl = ReadConfig(dir_);
  ASSERT_FALSE(hcl);
  EXPECT_TRUE(hcl.error().Contains("hcl"));
}

TEST_F(ConfigFiles, IgnoringErrorsFallsBackToTheEnvironment) {
  // The folder is still empty, so there is no file to read and the value can only come from the
  // variable.
  setenv("ROUTING_VALHALLA_BASE_URL", "http://env/", 1);
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://env/");
  // Unset before the file is written, because a variable that is set would override the file's
  // value.
  unsetenv("ROUTING_VALHALLA_BASE_URL");
  Write("config.json", R"({"routing":{"valhalla":{"base_url":"http://file/"}}})");
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://file/");
}

TEST_F(ConfigFiles, ReadingAfreshSeesEveryChangeOfTheFile) {
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://a/\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // old enough to be kept between reads
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://a/");
  // The same file is read twice so that the second reading can be answered from what was kept.
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://a/");
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://b/\n");  // same size
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://b/");
  // Written right after the last change and equal in length, so a comparison of size and
  // modification time alone could miss it.
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://c/\n");  // within the same clock tick
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "http://c/");
  std::filesystem::remove(dir_ / "config.yaml");
  // Once the file is gone its kept reading must not be served any more.
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"), "");
}

// A file edited into a syntax error keeps its last good reading, with one line for that version of
// the file however often it is read; the mended file is read again.
TEST_F(ConfigFiles, ReadingAfreshKeepsTheLastGoodReadingOfAFileThatTurnsFaulty) {
  std::vector<std::string> lines;
  logging::SetSinkForTest([&](std::string_view line) { lines.emplace_back(line); });
  // Each call goes through the whole reading again, so the number of calls is the number of
  // readings.
  const auto base_url = [&] { return ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"); };
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://good/\n");
  EXPECT_EQ(base_url(), "http://good/");
  // The bracket is never closed, which makes this version a syntax error.
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: [http://broken/\n");
  // These five readings come while the file is fresh and the three after the pause when it has
  // settled, so both paths must give the last good value.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(base_url(), "http://good/") << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // settled: the kept reading is cached
  for (int i = 0; i < 3; ++i) EXPECT_EQ(base_url(), "http://good/") << i;
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://mended/\n");
  EXPECT_EQ(base_url(), "http://mended/");
  logging::SetSinkForTest(nullptr);
  // Eight readings of the faulty version make one line, and the good and mended versions add none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"error")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kKeptLastGoodReading), std::string::npos) << lines[0];
}

TEST_F(ConfigFiles, ReadingAfreshSeesFilesComeAndGoInTheFolder) {
  const auto base_url = [&] { return ReadConfigIgnoringErrors(dir_)->GetString("routing.valhalla.base_url"); };
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://yaml/\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // folder and file old enough to be kept
  EXPECT_EQ(base_url(), "http://yaml/");
  EXPECT_EQ(base_url(), "http://yaml/");
  // A file of a kind searched first takes over, and gives way again when it goes.
  Write("config.json", R"({"routing":{"valhalla":{"base_url":"http://json/"}}})");
  // config.yaml itself has not changed, so watching only the file in use would miss the newcomer.
  EXPECT_EQ(base_url(), "http://json/");
  std::filesystem::remove(dir_ / "config.json");
  EXPECT_EQ(base_url(), "http://yaml/");
  // A file put in place by a rename, with the same size and modification time as the one it replaces.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(base_url(), "http://yaml/");
  Write("next.yaml", "routing:\n  valhalla:\n    base_url: http://next/\n");
  // "yaml" and "next" have four letters each, so the two texts are equally long; copying the time
  // as well leaves neither size nor time to tell them apart.
  std::filesystem::last_write_time(dir_ / "next.yaml", std::filesystem::last_write_time(dir_ / "config.yaml"));
  std::filesystem::rename(dir_ / "next.yaml", dir_ / "config.yaml");
  EXPECT_EQ(base_url(), "http://next/");
}

TEST_F(ConfigFiles, ANamedFileIsReadByItsExtension) {
  Write("settings.toml", "name = \"from-toml\"\n");
  Write("settings.json", R"({"name":"from-json"})");
  Write("settings.yml", "name: from-yml\n");
  Write("settings.conf", "name: unknown format\n");
  for (const char* name : {"settings.toml", "settings.json", "settings.yml"}) {
    auto cfg = ReadConfigFile(dir_ / name);
    ASSERT_TRUE(cfg) << name << ": " << cfg.error().message();
    // The expected name is built from the extension: ".toml" without its dot gives "from-toml".
    // All three files lie in the folder together, so a search in place of the named file would
    // show.
    EXPECT_EQ((*cfg)->GetString("name"), "from-" + std::filesystem::path(name).extension().string().substr(1));
  }
  auto unknown = ReadConfigFile(dir_ / "settings.conf");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Contains("conf"));
  auto absent = ReadConfigFile(dir_ / "absent.yaml");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().Contains("absent.yaml"));
  EXPECT_FALSE(ReadConfigFile(dir_)) << "a folder is no file";
  // ReadConfigAt searches a folder and reads a file.
  auto at_file = ReadConfigAt(dir_ / "settings.json");
  ASSERT_TRUE(at_file);
  EXPECT_EQ((*at_file)->GetString("name"), "from-json");
  EXPECT_FALSE(ReadConfigAt(dir_)) << "the folder holds no config.<ext>";
}

TEST_F(ConfigFiles, ReadingAfreshFollowsTheStartupFile) {
  Write("config.yaml", "routing:\n  valhalla:\n    base_url: http://searched/\n");
  Write("named.yaml", "routing:\n  valhalla:\n    base_url: http://named-a/\n");
  EXPECT_EQ(ReadConfigIgnoringErrors(dir_ / "named.yaml")->GetString("routing.valhalla.base_url"), "http://named-a/");
  // Kept so that the last line can put it back. The checks in between are all EXPECTs: a failing
  // ASSERT would return early and leave later tests with a location in a removed folder.
  const auto before = StartupLocation();
  SetStartupLocation(dir_ / "named.yaml");
  EXPECT_TRUE(StartupLocation().is_absolute());
  // Called without an argument, the reading goes to the startup location, here the named file and
  // not config.yaml beside it.
  EXPECT_EQ(ReadConfigIgnoringErrors()->GetString("routing.valhalla.base_url"), "http://named-a/");
  Write("named.yaml", "routing:\n  valhalla:\n    base_url: http://named-b/\n");
  EXPECT_EQ(ReadConfigIgnoringErrors()->GetString("routing.valhalla.base_url"), "http://named-b/");
  // config.yaml is still in the folder, so an empty value shows that nothing falls back to it.
  std::filesystem::remove(dir_ / "named.yaml");
  EXPECT_EQ(ReadConfigIgnoringErrors()->GetString("routing.valhalla.base_url"), "") << "the search is not tried";
  SetStartupLocation(before);
}

}  // namespace
}  // namespace kindrel::config
