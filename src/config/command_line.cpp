/*
 * Turns the program's arguments into a CommandLine in one pass from left to right, stopping at the
 * first error. Both spellings of --config end in SetConfigFile, which holds the rules for a
 * repeated or empty path.
 */
#include "config/command_line.hpp"

namespace kindrel::config {

namespace {

constexpr std::string_view kConfigOption = "--config";

Result<void> SetConfigFile(CommandLine& line, std::string_view path) {
  if (line.config_file) return Fail(Error::InvalidArgument("--config is given twice"));
  if (path.empty()) return Fail(Error::InvalidArgument("--config needs a file"));
  line.config_file = std::filesystem::path(path);
  return {};
}

}  // namespace

Result<CommandLine> ParseCommandLine(std::span<const char* const> args) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--version") {
      line.version = true;
    } else if (arg == "--check-config") {
      line.check_config = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == kConfigOption) {
      if (i + 1 == args.size()) return Fail(Error::InvalidArgument("--config needs a file"));
      // Steps over the path so that it is not parsed as an option itself: "--config --help" takes
      // "--help" as the file name.
      if (auto set = SetConfigFile(line, args[++i]); !set) return std::unexpected(set.error());
    } else if (arg.starts_with(kConfigOption) && arg.size() > kConfigOption.size() &&
               arg[kConfigOption.size()] == '=') {
      // Cuts just behind the "=": "--config=a.json" gives "a.json", and "--config=" gives an empty
      // path, which SetConfigFile refuses.
      if (auto set = SetConfigFile(line, arg.substr(kConfigOption.size() + 1)); !set)
        return std::unexpected(set.error());
    } else {
      return Fail(Error::InvalidArgument("unknown argument \"" + std::string(arg) + "\""));
    }
  }
  return line;
}

}  // namespace kindrel::config
