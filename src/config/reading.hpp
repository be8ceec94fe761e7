#pragma once

// One reading of the settings. While a Reading lives on a thread, every read of a key on that thread
// (GetString, GetBool, GetStringMap and the typed readers of setting_values.hpp) records the key as
// known together with the value the service will use, and a value that is set but unusable (wrong
// type, out of range) records a fault naming the key and the value. The reader that owns the
// Reading then fails with the first fault once every module has read its keys, and can tell which
// keys of the file nobody read. Without a Reading the reads record nothing.

#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::config {

struct Fault {
  std::string key;
  std::string value;   // as written (masked for a secret)
  std::string wanted;  // "a number of seconds from 0.001 to 604800"
  // `<key> "<value>" is not <wanted>`
  std::string Message() const;
};

class Reading {
 public:
  Reading();
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // The Reading of the calling thread, or null.
  static Reading* Current();

  // The key is known; `effective` is the value the service uses (its default when unset).
  void Read(std::string_view key, std::string effective);
  // Every key under `key` is known (a table of names, such as API keys).
  void ReadSection(std::string_view key);
  void AddFault(std::string_view key, std::string_view value, std::string wanted);
  // A fault that is no single value's (a table that cannot be read, a file named by a setting).
  void AddFault(Error error);

  // The first fault, as an error.
  std::optional<Error> FirstFault() const;
  // The first fault recorded after the first `count` ones.
  std::optional<Error> FaultAfter(size_t count) const;
  size_t FaultCount() const { return faults_.size(); }

  bool Knows(std::string_view key) const;
  // Of the known keys, the one nearest to `key` in spelling ("" when none is known).
  std::string Nearest(std::string_view key) const;
  // Every known key (lower case) with the value the service uses.
  const std::map<std::string, std::string>& Effective() const { return effective_; }

 private:
  Reading* outer_;
  std::map<std::string, std::string> effective_;
  std::set<std::string> sections_;
  std::vector<Error> faults_;
};

// Runs `read` inside the thread's Reading (or one of its own when none is open) and fails with the
// first fault that it recorded.
template <class F>
auto Checked(F&& read) -> Result<std::invoke_result_t<F>> {
  std::optional<Reading> own;
  if (Reading::Current() == nullptr) own.emplace();
  Reading& reading = *Reading::Current();
  const size_t before = reading.FaultCount();
  auto value = read();
  if (auto fault = reading.FaultAfter(before)) return std::unexpected(*fault);
  return value;
}

// Whether the key names a secret whose value is never shown: its last part is "password", "token" or
// "api_key" (or ends with "_" and one of them) or holds "secret", or it is the API key table.
bool IsSecretKey(std::string_view key);

// The key in lower case, as keys are compared.
std::string LowerKey(std::string_view key);

}  // namespace kindrel::config
