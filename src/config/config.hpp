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
// when that variable is set to a non-empty value. No defaults: a missing key reads as "" or false.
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

  static std::string EnvName(std::string_view key);

 private:
  const Node* Find(std::string_view key) const;
  Node root_;
};

// Parses configuration text of a format named by its extension: "json", "toml", "yaml", "yml",
// "properties", "props", "prop", "dotenv", "env", "ini".
Result<Config> ParseConfig(std::string_view text, std::string_view format);

// The file ReadConfig reads: the first "config.<ext>" in `dir` with the extensions in order json, toml,
// yaml, yml, properties, props, prop, hcl, tfvars, dotenv, env, ini; empty when there is none.
std::filesystem::path FindConfigFile(const std::filesystem::path& dir = ".");

// Reads the file FindConfigFile names. A missing file or one that does not parse is an error.
Result<std::shared_ptr<const Config>> ReadConfig(const std::filesystem::path& dir = ".");

// Reads the configuration afresh, ignoring any file error (the keys then come from the environment
// alone). Used where a setting must be picked up without a restart.
std::shared_ptr<const Config> ReadConfigIgnoringErrors(const std::filesystem::path& dir = ".");

}  // namespace kindrel::config
