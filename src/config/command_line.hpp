#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::config {

inline constexpr std::string_view kUsage =
    "usage: kindrel [--config PATH]\n"
    "       kindrel --check-config [--config PATH]\n"
    "       kindrel --version\n"
    "Without --config the configuration is config.<json|toml|yaml|yml|properties|env|ini> in the\n"
    "working directory; PATH names one such file, its format chosen by its extension.\n"
    "--check-config reads the configuration as a start would (TLS files and operator table included),\n"
    "prints the settings in effect with secrets hidden and exits 0, or 2 naming the first fault.\n";

// What the command line asks for.
struct CommandLine {
  std::optional<std::filesystem::path> config_file;  // --config PATH or --config=PATH
  bool version = false;                              // --version
  bool help = false;                                 // --help or -h
  bool check_config = false;                         // --check-config
};

// The arguments after the program's name. An unknown argument, a missing or empty PATH, or a repeated
// option is an error naming it.
Result<CommandLine> ParseCommandLine(std::span<const char* const> args);

}  // namespace kindrel::config
