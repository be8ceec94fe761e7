/*
 * Reads the settings for running and watching the process out of a Config and hands them back as
 * one OpsSettings or as an error. ReadOps fills in the defaults and notes faults in the thread's
 * current Reading, and ReadOpsSettings runs it through config::Checked.
 */
#include "admin/settings.hpp"

#include "config/reading.hpp"
#include "config/setting_values.hpp"

namespace kindrel::admin {
namespace {

OpsSettings ReadOps(const config::Config& cfg) {
  using config::ReadSeconds;
  OpsSettings s;
  s.admin_address = config::ReadAddress(cfg, kAddressKey);
  s.readiness_timeout = ReadSeconds(cfg, kReadinessTimeoutKey, kDefaultReadinessTimeout);
  s.readiness_interval = ReadSeconds(cfg, kReadinessIntervalKey, kDefaultReadinessInterval);
  s.drain_timeout = ReadSeconds(cfg, kDrainTimeoutKey, kDefaultDrainTimeout);
  s.repeated_lines.window = ReadSeconds(cfg, kRepeatWindowKey, s.repeated_lines.window);
  s.repeated_lines.burst = static_cast<size_t>(config::ReadCount(cfg, kRepeatBurstKey, s.repeated_lines.burst));
  // Dereferenced without a test, so ReadOps must run while a Reading is alive on this thread.
  config::Reading& reading = *config::Reading::Current();
  if (auto level = logging::ParseLevel(cfg.GetString(logging::kLevelKey))) s.log_level = *level;
  else reading.AddFault(level.error());
  constexpr std::string_view kLevelNames[] = {"info", "warn", "error", "fatal"};
  // Replaces the raw text that GetString noted under this key with the level in effect, so an
  // unusable level shows up as the default. The order of kLevelNames has to follow the numeric
  // values of logging::Level.
  reading.Read(logging::kLevelKey, std::string(kLevelNames[static_cast<int>(s.log_level)]));
  if (auto format = logging::ParseAccessFormat(cfg.GetString(logging::kAccessFormatKey))) s.access_format = *format;
  else reading.AddFault(format.error());
  reading.Read(logging::kAccessFormatKey, s.access_format == logging::AccessFormat::kJson ? "json" : "plain");
  return s;
}

}  // namespace

Result<OpsSettings> ReadOpsSettings(const config::Config& cfg) {
  return config::Checked([&] { return ReadOps(cfg); });
}

}  // namespace kindrel::admin
