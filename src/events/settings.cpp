/*
 * Lays the configured values over the defaults already held by the struct, then bounds those that
 * depend on others. The order counts twice: most_retry is raised to at least first_retry and
 * claim_timeout to at least twice timeout, so both must come after the value they lean on. No key
 * sets batch, which keeps its default.
 */
#include "events/settings.hpp"

#include <algorithm>

#include "config/setting_values.hpp"

namespace kindrel::events {

EventsSettings ReadEventsSettings(const config::Config& cfg) {
  EventsSettings s;
  s.delivery_threads = std::min<size_t>(config::CountOr(cfg, "events.delivery_threads", s.delivery_threads), 64);
  s.poll_interval = config::SecondsOr(cfg, "events.poll_interval", s.poll_interval);
  s.retention = config::SecondsOr(cfg, "events.retention", s.retention);
  s.keep = config::SecondsOr(cfg, "events.keep", s.keep);
  s.first_retry = config::SecondsOr(cfg, "events.first_retry", s.first_retry);
  // With first_retry at 5000 ms and most_retry at 3000 ms, most_retry becomes 5000 ms.
  s.most_retry = std::max(config::SecondsOr(cfg, "events.most_retry", s.most_retry), s.first_retry);
  s.timeout = config::SecondsOr(cfg, "events.delivery_timeout", s.timeout);
  s.connect_timeout = config::SecondsOr(cfg, "events.connect_timeout", s.connect_timeout);
  // A claim outlasts the attempt it is for.
  s.claim_timeout = std::max(config::SecondsOr(cfg, "events.claim_timeout", s.claim_timeout), s.timeout * 2);
  s.max_answer_bytes = config::CountOr(cfg, "events.max_answer_bytes", s.max_answer_bytes);
  s.prune_batch = std::clamp<size_t>(config::CountOr(cfg, "events.prune_batch", s.prune_batch), 1, 100000);
  s.allow_private_webhooks = cfg.GetBool("events.allow_private_webhooks");
  s.relay_messages = cfg.GetBool("events.relay_messages");
  return s;
}

}  // namespace kindrel::events
