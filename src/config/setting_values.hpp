#pragma once

// Numeric settings read from configuration text, each with the default that a missing or unusable
// value keeps (a limit must never end up as zero or negative because of a typing error).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.hpp"

namespace kindrel::config {

// A positive number of seconds, fractions allowed ("30", "0.25"), to the millisecond; nullopt for
// anything else, zero and negative values included.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);
// A positive decimal integer; nullopt for anything else.
std::optional<uint64_t> ParseCount(std::string_view text);

// The value under `key`, or `fallback` when it is not set or not usable.
std::chrono::milliseconds SecondsOr(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback);
uint64_t CountOr(const Config& cfg, std::string_view key, uint64_t fallback);

}  // namespace kindrel::config
