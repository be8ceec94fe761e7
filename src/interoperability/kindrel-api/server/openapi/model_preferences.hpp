#pragma once

#include <cstdint>

#include "internal/records.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

// Travel preferences; nothing in them is required.
struct Preferences {
  bool Smoking = false;
  bool Animals = false;
  bool Music = false;
  bool IsTalker = false;
  int32_t LuggageSize = 0;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The domain preferences; the luggage size is widened to 64 bits.
internal::Preferences PreferencesRecord(const Preferences& preferences);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::Preferences> {
  static const Table<openapi::Preferences>& table();
};
}  // namespace kindrel::json
