/*
 * Runs ParseCommandLine over a table of argument lists, given without a program name. A row
 * expects either one exact error message or a parsed result whose three fields are compared.
 */
#include "config/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kindrel::config {
namespace {

// The word after --config is taken as the path whatever it looks like, so "--config --version"
// names a file and leaves `version` false. The option must match in full, which is why "--configx"
// is unknown.
TEST(CommandLine, Arguments) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* config_file;  // null: none
    bool version, help;
    // When this is set, the expected fields before it are not compared.
    const char* error;  // null: parsed
  } cases[] = {
      {"nothing", {}, nullptr, false, false, nullptr},
      {"--config PATH", {"--config", "/etc/kindrel/config.yaml"}, "/etc/kindrel/config.yaml", false, false, nullptr},
      {"--config=PATH", {"--config=rel/settings.toml"}, "rel/settings.toml", false, false, nullptr},
      {"a path starting with dashes", {"--config", "--version"}, "--version", false, false, nullptr},
      {"--version", {"--version"}, nullptr, true, false, nullptr},
      {"--help", {"--help"}, nullptr, false, true, nullptr},
      {"-h", {"-h"}, nullptr, false, true, nullptr},
      {"--config needs its file", {"--config"}, nullptr, false, false, "--config needs a file"},
      {"an empty file", {"--config="}, nullptr, false, false, "--config needs a file"},
      {"twice", {"--config", "a", "--config", "b"}, nullptr, false, false, "--config is given twice"},
      {"unknown", {"--conf", "a"}, nullptr, false, false, "unknown argument \"--conf\""},
      {"a prefix of the option", {"--configx"}, nullptr, false, false, "unknown argument \"--configx\""},
      {"a bare word", {"serve"}, nullptr, false, false, "unknown argument \"serve\""},
  };
  for (const auto& c : cases) {
    auto line = ParseCommandLine(c.args);
    if (c.error != nullptr) {
      ASSERT_FALSE(line) << c.name;
      EXPECT_EQ(line.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(line) << c.name << ": " << line.error().message();
    EXPECT_EQ(line->config_file.has_value(), c.config_file != nullptr) << c.name;
    // The check above lets the test go on after a mismatch, so the value is tested again before it
    // is dereferenced.
    if (c.config_file != nullptr && line->config_file) {
      EXPECT_EQ(line->config_file->string(), c.config_file) << c.name;
    }
    EXPECT_EQ(line->version, c.version) << c.name;
    EXPECT_EQ(line->help, c.help) << c.name;
  }
}

}  // namespace
}  // namespace kindrel::config
