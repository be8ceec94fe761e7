#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::logging {

// The least severe events written (the "logging.level" setting); fatal events are always written.
enum class Level { kInfo, kWarn, kError, kFatal };
inline constexpr std::string_view kLevelKey = "logging.level";
// "info" (also the empty text), "warn", "error" or "fatal"; any other text is an error naming the
// choices.
Result<Level> ParseLevel(std::string_view text);
void SetLevel(Level level);
bool Enabled(Level level);

// The process-wide structured logger: one JSON object per line on standard error, members
// "level", "error" (when an error is attached), "time" (integer Unix seconds), "message"
// (left out when empty). Safe from any thread. Lines that come while another is being written are
// written together with one write, whole and in the order they came; a line that finds no write
// under way is written at once.
void Info(std::string_view message);
// Something an operator should mend that the service works around (an unknown setting, say).
void Warn(std::string_view message, std::optional<std::string_view> error = std::nullopt);
void Error(std::string_view message, std::optional<std::string_view> error = std::nullopt);
// Writes the event at level "fatal" and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message, std::optional<std::string_view> error = std::nullopt);
// The same with another status: 2 for a configuration fault, which a restart cannot mend.
[[noreturn]] void FatalWithStatus(int status, std::string_view message,
                                  std::optional<std::string_view> error = std::nullopt);

// The line a structured event is written as (without the newline); exposed for tests.
std::string FormatEvent(std::string_view level, std::string_view message, std::optional<std::string_view> error,
                        long long unix_seconds);

// Writes one line already formatted as a structured event (without its newline).
void EventLine(std::string line);
// Returns once every line logged before it has been written (the process's end waits for them too,
// a few seconds at most).
void FlushLines();

// The plain line logger: standard error, each line prefixed with the local "YYYY/MM/DD HH:MM:SS ".
void PlainLine(std::string_view text);
[[noreturn]] void PlainFatal(std::string_view text);
std::string PlainPrefix(long long unix_seconds);

// Writes one line on standard output and flushes it at once (callers read it through a pipe).
void StdoutLine(std::string_view text);

// Tests can see every structured and plain line (without the newline) instead of standard error.
// Pass an empty function to restore standard error. Not for use while other threads log.
using Sink = std::function<void(std::string_view line)>;
void SetSinkForTest(Sink sink);

}  // namespace kindrel::logging
