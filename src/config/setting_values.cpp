#include "config/setting_values.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace kindrel::config {

namespace {

constexpr double kLongestSeconds = 24 * 3600;

std::unexpected<Error> Unreadable(std::string_view key, const std::string& text, std::string_view wanted) {
  return Fail(std::string(key) + ": \"" + text + "\" is not " + std::string(wanted));
}

}  // namespace

Result<std::int64_t> ReadCount(const Config& config, std::string_view key, std::int64_t fallback, std::int64_t min,
                               std::int64_t max) {
  const std::string text = config.GetString(key);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return Unreadable(key, text, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  return value;
}

Result<std::chrono::milliseconds> ReadSeconds(const Config& config, std::string_view key,
                                              std::chrono::milliseconds fallback) {
  const std::string text = config.GetString(key);
  if (text.empty()) return fallback;
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  const auto millis = std::llround(seconds * 1000);
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds <= kLongestSeconds) || millis < 1)
    return Unreadable(key, text, "a number of seconds above 0 and at most a day");
  return std::chrono::milliseconds(millis);
}

}  // namespace kindrel::config
