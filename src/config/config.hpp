#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::config {

// A node of the configuration file: a scalar text, or a section of named members whose names keep
// their exact text (so API keys holding dots, capitals, "$" or "/" are never split or folded).
struct NodeMember;
struct Node {
  std::string scalar;
  bool is_section = false;
  std::vector<NodeMember> members;
};
struct NodeMember {
  std::string first;  // the member's name, exact text
  Node second;
};

// The read-only configuration object: dotted case-insensitive keys over the file's sections, each key
// overridable by the environment variable named as the key in upper case with "." replaced by "_"
// when that variable is set to a non-empty value. A key holding "-" may also be set through the same
// name with "_" in place of each "-" (SERVICES_KINDREL_API_ENABLE), which shells and unit files can
// carry; when both are set, the name with the hyphen wins. No defaults: a missing key reads as "" or
// false.
class Config {
 public:
  Config() = default;
  explicit Config(Node root) : root_(std::move(root)) {}

  std::string GetString(std::string_view key) const;
  // True for "true", "1", "t", "T", "TRUE" and "True"; false for anything else.
  bool GetBool(std::string_view key) const;
  // A section as a map from member name (exact text) to its scalar text. The environment variable
  // of the key, when set, holds a JSON object of strings instead.
  Result<std::map<std::string, std::string>> GetStringMap(std::string_view key) const;

  // The key's variable, hyphens kept: SERVICES_KINDREL-API_ENABLE.
  static std::string EnvName(std::string_view key);
  // The same with "_" for "-": SERVICES_KINDREL_API_ENABLE.
  static std::string ShellEnvName(std::string_view key);

  // The dotted names of the file's values (sections left out), each as the file spells it.
  std::vector<std::string> FileKeys() const;

 private:
  const Node* Find(std::string_view key) const;
  Result<std::map<std::string, std::string>> ReadStringMap(std::string_view key) const;
  Node root_;
};

inline constexpr std::string_view kKeptLastGoodReading =
    "The configuration file cannot be read: its last good reading is kept";
inline constexpr std::string_view kNoGoodReading =
    "The configuration file cannot be read: only the environment is used";

// Parses configuration text of a format named by its extension: "json", "toml", "yaml", "yml",
// "properties", "props", "prop", "dotenv", "env", "ini".
Result<Config> ParseConfig(std::string_view text, std::string_view format);

// The first "config.<ext>" in `dir`, with the extensions in order json, toml, yaml, yml, properties,
// props, prop, hcl, tfvars, dotenv, env, ini; empty when there is none.
std::filesystem::path FindConfigFile(const std::filesystem::path& dir);

// Searches `dir` as FindConfigFile does and reads the first file that exists. A missing file or one
// that does not parse is an error.
Result<std::shared_ptr<const Config>> ReadConfig(const std::filesystem::path& dir = ".");

// Reads one named file, its format chosen by its extension as in the search above.
Result<std::shared_ptr<const Config>> ReadConfigFile(const std::filesystem::path& file);

// Reads a folder (searched) or a named file.
Result<std::shared_ptr<const Config>> ReadConfigAt(const std::filesystem::path& where);

// Where the process read its configuration at start-up: "." unless a file was named on the command
// line. Set once by the entry before any other thread starts.
void SetStartupLocation(std::filesystem::path where);
const std::filesystem::path& StartupLocation();

// Reads the configuration afresh from a folder or a named file. Used where a setting must be picked
// up without a restart. With no file the keys come from the environment alone; a file that cannot
// be read or parsed gives the last good reading of it (one error line per faulty version of the
// file says so), or the environment alone when it was never read well.
std::shared_ptr<const Config> ReadConfigIgnoringErrors(const std::filesystem::path& where = StartupLocation());

}  // namespace kindrel::config
