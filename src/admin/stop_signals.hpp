#pragma once

#include <string_view>

namespace kindrel::admin {

// Blocks SIGTERM and SIGINT in the calling thread. Called first thing in main, so that every thread
// started later inherits the mask and the signals reach only WaitForStopSignal.
void BlockStopSignals();

// Waits until SIGTERM or SIGINT arrives and gives its name ("SIGTERM", "SIGINT").
std::string_view WaitForStopSignal();

}  // namespace kindrel::admin
