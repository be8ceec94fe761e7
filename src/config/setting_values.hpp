#pragma once

// Typed reading of the limits and time-outs of the configuration: each has a default that holds when
// its key is absent or empty, and a value that does not read is an error naming the key.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"
#include "support/error.hpp"

namespace kindrel::config {

// A whole number from `min` to `max`.
Result<std::int64_t> ReadCount(const Config& config, std::string_view key, std::int64_t fallback, std::int64_t min,
                               std::int64_t max);

// A time in seconds, fractions allowed ("10", "0.25"), above zero and at most a day; kept to the
// millisecond.
Result<std::chrono::milliseconds> ReadSeconds(const Config& config, std::string_view key,
                                              std::chrono::milliseconds fallback);

}  // namespace kindrel::config
