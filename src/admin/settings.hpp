#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "logging/access_log.hpp"
#include "logging/logger.hpp"
#include "logging/repeat_limiter.hpp"
#include "support/error.hpp"

namespace kindrel::admin {

inline constexpr std::string_view kAddressKey = "admin.address";
inline constexpr std::string_view kReadinessTimeoutKey = "readiness.timeout";
inline constexpr std::string_view kReadinessIntervalKey = "readiness.interval";
inline constexpr std::string_view kDrainTimeoutKey = "shutdown.drain_timeout";
inline constexpr std::string_view kRepeatBurstKey = "logging.repeated_lines.burst";
inline constexpr std::string_view kRepeatWindowKey = "logging.repeated_lines.window";

inline constexpr std::chrono::milliseconds kDefaultReadinessTimeout{2000};
inline constexpr std::chrono::milliseconds kDefaultReadinessInterval{5000};
// As long as a route request may take, so a booking waiting on the routing server can finish.
inline constexpr std::chrono::milliseconds kDefaultDrainTimeout{30000};

// How the process is run and watched: the admin listener, readiness, the graceful stop, the log.
struct OpsSettings {
  std::string admin_address;  // "" keeps the admin listener off
  std::chrono::milliseconds readiness_timeout = kDefaultReadinessTimeout;
  std::chrono::milliseconds readiness_interval = kDefaultReadinessInterval;
  std::chrono::milliseconds drain_timeout = kDefaultDrainTimeout;
  logging::Level log_level = logging::Level::kInfo;
  logging::AccessFormat access_format = logging::AccessFormat::kPlain;
  logging::RepeatLimits repeated_lines;  // of identical error lines
};

// The settings above from the configuration; the first unusable value is an error.
Result<OpsSettings> ReadOpsSettings(const config::Config& cfg);

}  // namespace kindrel::admin
