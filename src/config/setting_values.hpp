#pragma once

// The one policy for the service's own numeric and address settings: one reader per kind (counts,
// seconds, sizes, addresses), each with its default and range given where the setting is read. A key
// that is not set keeps the default; a value that is set but of the wrong type or out of range keeps
// the default too and, while a config::Reading is open (as at start), is a fault naming the key and
// the value, which ends the start.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace kindrel::config {

inline constexpr std::chrono::milliseconds kLeastSeconds{1};
// A week is far beyond any sensible time-out; the bound keeps the conversion exact.
inline constexpr std::chrono::milliseconds kMostSeconds{7LL * 24 * 3600 * 1000};
inline constexpr uint64_t kNoMost = std::numeric_limits<uint64_t>::max();

// A number of seconds, fractions allowed ("30", "0.25", "2e1"), from 0.001 to 604800, rounded up to
// the millisecond; nullopt for anything else.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);
// A positive decimal integer; nullopt for anything else.
std::optional<uint64_t> ParseCount(std::string_view text);
// A positive number of bytes, plain ("65536") or with a binary unit ("64KiB", "4MiB", "1GiB").
std::optional<uint64_t> ParseSize(std::string_view text);
// host:port (host may be empty, a name, an IPv4 address or a bracketed IPv6 address), the port a
// decimal number up to 65535.
bool IsAddress(std::string_view text);

std::chrono::milliseconds ReadSeconds(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback,
                                      std::chrono::milliseconds least = kLeastSeconds,
                                      std::chrono::milliseconds most = kMostSeconds);
uint64_t ReadCount(const Config& cfg, std::string_view key, uint64_t fallback, uint64_t least = 1,
                   uint64_t most = kNoMost);
uint64_t ReadSize(const Config& cfg, std::string_view key, uint64_t fallback, uint64_t least = 1,
                  uint64_t most = kNoMost);
// An empty text is no address; whether that is allowed is the caller's (it gets "").
std::string ReadAddress(const Config& cfg, std::string_view key, std::string fallback = "");

// The readers above with their widest ranges.
std::chrono::milliseconds SecondsOr(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback);
uint64_t CountOr(const Config& cfg, std::string_view key, uint64_t fallback);
uint64_t SizeOr(const Config& cfg, std::string_view key, uint64_t fallback);

// A number of seconds as the settings write it: "30", "0.25".
std::string FormatSeconds(std::chrono::milliseconds value);

}  // namespace kindrel::config
