// Prints settings exactly as the service would read them in the working directory (the configuration
// file and the environment overrides), so scripts can show the addresses it will really use.
//   kindrel_settings --file      the configuration file the service reads (exit status 1 when none)
//   kindrel_settings KEY...      each key's value on a line of its own ("" for a missing key)
//   kindrel_settings --bool KEY...   each key read as a switch: "true" or "false"

#include <cstdio>
#include <string>

#include "config/config.hpp"

int main(int argc, char** argv) {
  using namespace kindrel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s --file | [--bool] KEY...\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--file") {
    const auto file = config::FindConfigFile(".");
    if (file.empty()) return 1;
    std::printf("%s\n", file.filename().c_str());
    return 0;
  }
  auto cfg = config::ReadConfig(".");
  if (!cfg) {
    std::fprintf(stderr, "%s\n", cfg.error().message().c_str());
    return 2;
  }
  const bool as_bool = std::string(argv[1]) == "--bool";
  for (int i = as_bool ? 2 : 1; i < argc; ++i) {
    if (as_bool) std::printf("%s\n", (*cfg)->GetBool(argv[i]) ? "true" : "false");
    else std::printf("%s\n", (*cfg)->GetString(argv[i]).c_str());
  }
  return 0;
}
