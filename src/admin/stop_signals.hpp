#pragma once

#include <functional>
#include <string_view>

namespace kindrel::admin {

inline constexpr std::string_view kIgnoredSignal = "Ignored signal ";

// Blocks the signals that the service handles itself, in the calling thread: SIGTERM, SIGINT and
// SIGQUIT (a graceful stop), SIGHUP (a reload) and SIGUSR1, SIGUSR2 and SIGALRM (ignored with a
// line), none of which may end the process abruptly any more. Called first thing in main, so that
// every thread started later inherits the mask and the signals reach only WaitForStopSignal.
void BlockStopSignals();

// Waits until SIGTERM, SIGINT or SIGQUIT arrives and gives its name ("SIGTERM", ...). Meanwhile
// each SIGHUP calls `on_hangup` (when given) and each ignored signal writes one line.
std::string_view WaitForStopSignal(const std::function<void()>& on_hangup = {});

}  // namespace kindrel::admin
