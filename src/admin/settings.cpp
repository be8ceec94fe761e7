/*
 * Turns configuration text into the typed settings for running the process. ReadOpsSettings starts
 * from the defaults, replaces them key by key and returns at the first value it cannot use, so a
 * caller gets either a complete set or an error. Durations pass through ParseSeconds, which takes
 * seconds and gives milliseconds.
 */
#include "admin/settings.hpp"

#include <charconv>
#include <cmath>

#include "config/setting_values.hpp"

namespace kindrel::admin {

Result<std::chrono::milliseconds> ParseSeconds(std::string_view key, std::string_view text,
                                               std::chrono::milliseconds fallback) {
  if (text.empty()) return fallback;
  double seconds = 0;
  // The end pointer is compared below because from_chars stops quietly at the first character it
  // cannot use: "2s" parses as 2 and is refused only for the leftover "s".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // At least a millisecond, at most a day: anything else is a slip of the pen.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0.001 ||
      seconds > 86400)
    return Fail(std::string(key) + " \"" + std::string(text) + "\" is not a number of seconds from 0.001 to 86400");
  // Rounds to the nearest millisecond instead of cutting off, since a decimal fraction times 1000
  // can land just under the whole number; "0.5" gives 500.
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

Result<OpsSettings> ReadOpsSettings(const config::Config& cfg) {
  OpsSettings s;
  s.admin_address = cfg.GetString(kAddressKey);
  const struct {
    std::string_view key;
    std::chrono::milliseconds fallback;
    std::chrono::milliseconds OpsSettings::*field;
  } durations[] = {
      {kReadinessTimeoutKey, kDefaultReadinessTimeout, &OpsSettings::readiness_timeout},
      {kReadinessIntervalKey, kDefaultReadinessInterval, &OpsSettings::readiness_interval},
      {kDrainTimeoutKey, kDefaultDrainTimeout, &OpsSettings::drain_timeout},
  };
  // Each row pairs a key with its fallback and the member it fills, so a new duration directly in
  // OpsSettings needs only a new row.
  for (const auto& d : durations) {
    auto value = ParseSeconds(d.key, cfg.GetString(d.key), d.fallback);
    if (!value) return std::unexpected(value.error());
    s.*d.field = *value;
  }
  // The window sits in the nested limits, which the table's member pointers do not reach; its
  // fallback is the value those limits start with.
  auto window = ParseSeconds(kRepeatWindowKey, cfg.GetString(kRepeatWindowKey), s.repeated_lines.window);
  if (!window) return std::unexpected(window.error());
  s.repeated_lines.window = *window;
  // An empty value keeps the burst that the limits start with.
  if (const std::string burst = cfg.GetString(kRepeatBurstKey); !burst.empty()) {
    const auto count = config::ParseCount(burst);
    if (!count) return Fail(std::string(kRepeatBurstKey) + " \"" + burst + "\" is not a positive whole number");
    s.repeated_lines.burst = static_cast<size_t>(*count);
  }
  auto level = logging::ParseLevel(cfg.GetString(logging::kLevelKey));
  if (!level) return std::unexpected(level.error());
  s.log_level = *level;
  auto format = logging::ParseAccessFormat(cfg.GetString(logging::kAccessFormatKey));
  if (!format) return std::unexpected(format.error());
  s.access_format = *format;
  return s;
}

}  // namespace kindrel::admin
