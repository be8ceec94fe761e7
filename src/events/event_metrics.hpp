#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kindrel::events {

// kindrel_events_* in /metrics, by recipient operator.
void CountWritten(const std::string& recipient, uint64_t count = 1);
void CountDelivered(const std::string& recipient, std::chrono::duration<double> latency);
void CountRetried(const std::string& recipient);
void CountUndeliverable(const std::string& recipient);
// The age of the recipient's oldest event not delivered yet; 0 when none waits.
void SetOldestUndelivered(const std::string& recipient, std::chrono::duration<double> age);

}  // namespace kindrel::events
