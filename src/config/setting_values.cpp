/*
 * Turns configuration text into limits that can be used directly. The two parsers accept a value
 * only when the whole text is a number in range and otherwise return nullopt; the two lookups read
 * a key through Config and put the caller's fallback in place of nullopt. A missing key reads as
 * "", which the parsers refuse, so unset and mistyped values end the same way.
 */
#include "config/setting_values.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace kindrel::config {

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A week is far beyond any sensible time-out; the bound keeps the conversion exact.
  if (!(seconds > 0) || seconds > 7 * 24 * 3600.0) return std::nullopt;
  // Rounding up keeps a tiny positive value from becoming zero: "0.0001" gives 0.1 and then 1 ms,
  // while "0.25" gives exactly 250 ms.
  const auto ms = static_cast<int64_t>(std::ceil(seconds * 1000));
  return std::chrono::milliseconds{ms};
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A sign, trailing text such as "10s", or a number too large for 64 bits is refused here, as is
  // zero.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::chrono::milliseconds SecondsOr(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback) {
  return ParseSeconds(cfg.GetString(key)).value_or(fallback);
}

uint64_t CountOr(const Config& cfg, std::string_view key, uint64_t fallback) {
  return ParseCount(cfg.GetString(key)).value_or(fallback);
}

}  // namespace kindrel::config
