#pragma once

// Error lines that a failing dependency can repeat thousands of times a second (every request
// meeting a database that is down): identical lines are rate-limited by one process-wide
// RepeatLimiter, and each window that left lines out is summarised by one line when it ends:
//   {"level":"error","error":"<error>","time":…,"message":"<message> (<N> more identical lines left out)"}

#include <optional>
#include <string>
#include <string_view>

#include "logging/repeat_limiter.hpp"

namespace kindrel::logging {

inline constexpr std::string_view kLeftOutOpening = " (";
inline constexpr std::string_view kLeftOutClosing = " more identical lines left out)";

// Writes an error line as Error does, unless the limiter leaves it out. Until LimitRepeatedErrors
// is called every line is written.
void RepeatableError(std::string_view message, std::optional<std::string_view> error = std::nullopt);

// Turns the limiter on with these limits (again: starts afresh with new ones).
void LimitRepeatedErrors(RepeatLimits limits);

// The message of the line that stands for `count` left-out lines.
std::string LeftOutMessage(std::string_view message, size_t count);

}  // namespace kindrel::logging
