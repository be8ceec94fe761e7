#pragma once

#include <chrono>
#include <cstddef>

#include "config/config.hpp"

namespace kindrel::events {

// What the events take from the "events.*" keys, read once at start.
struct EventsSettings {
  size_t delivery_threads = 4;                     // events.delivery_threads
  std::chrono::milliseconds poll_interval{50};     // events.poll_interval: how often idle workers look for events
  std::chrono::milliseconds retention{259200000};  // events.retention: how long an event is retried (3 days)
  std::chrono::milliseconds keep{259200000};       // events.keep: how long an event is kept once delivered or
                                                   // undeliverable, or written for an operator without webhook
  std::chrono::milliseconds first_retry{2000};     // events.first_retry: the delay after a first failure
  std::chrono::milliseconds most_retry{3600000};   // events.most_retry: the longest delay between attempts
  std::chrono::milliseconds claim_timeout{
      60000};                                // events.claim_timeout: how long a claimed event is left to its claimer
  std::chrono::milliseconds timeout{10000};  // events.delivery_timeout: one POST, connecting included
  std::chrono::milliseconds connect_timeout{5000};  // events.connect_timeout
  size_t max_answer_bytes = 65536;                  // events.max_answer_bytes: a longer answer fails the attempt
  size_t batch = 16;                                // events claimed at once by one worker
  size_t prune_batch = 1000;                        // events.prune_batch: events looked at per statement when pruning
  bool allow_private_webhooks = false;              // events.allow_private_webhooks: loopback and private addresses
  bool relay_messages = false;                      // events.relay_messages: POST /messages stores messages
};

EventsSettings ReadEventsSettings(const config::Config& cfg);

}  // namespace kindrel::events
