#pragma once

// Delivery of the events to the recipients' webhooks: each of a few workers claims due events
// (FOR UPDATE SKIP LOCKED, for a while), POSTs each one signed, and marks it delivered on a 2xx
// answer or due again later otherwise. Claims that an instance did not settle (it stopped) are
// taken over once they lapse, so delivery is at least once. Of one booking's events, a recipient is
// sent one at a time, in order; a worker sends the events of different bookings a few at once and
// marks the delivered ones together. Once a recipient that failed answers again, its other waiting
// events are due at once rather than at the end of their back-off.
//
// The same loop prunes the events that are done with, a bounded batch at a time: those delivered
// and those found undeliverable more than the keeping period ago, and the events of operators
// without a webhook (never pushed, only pulled) written more than the keeping period ago, so that
// such an operator can replay the last keeping period of its events.

#include <map>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "events/event_store.hpp"
#include "events/settings.hpp"
#include "events/webhooks.hpp"
#include "storage/storage.hpp"

namespace kindrel::events {

inline constexpr std::string_view kUndeliverableLog = "event undeliverable after the retention period";
inline constexpr std::string_view kDeliveryFailedLog = "event delivery failed";
// How many of its claimed events a worker sends at once.
inline constexpr size_t kPostsAtOnce = 4;
inline constexpr std::string_view kPruneFailedLog = "pruning the events failed";
inline constexpr std::string_view kPrivateAddressRefused = "webhook address refused: loopback or private network";

class Delivery {
 public:
  Delivery(std::shared_ptr<const EventStore> store, std::map<std::string, Webhook> webhooks, EventsSettings settings);
  ~Delivery();  // stops the workers; an attempt under way ends within its time-out
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // One pass of one worker: claims the due events and attempts each; gives how many it claimed.
  size_t RunOnce();

  // One round of pruning: a few batches for each recipient; gives how many events it deleted.
  size_t PruneOnce();

 private:
  struct Claimed;
  void Work(std::stop_token stop);
  bool Attempt(const Claimed& event);  // whether it was delivered; a failure is marked at once
  void Watch(std::stop_token stop);
  bool DueToWake(const std::string& recipient);

  std::shared_ptr<const EventStore> store_;
  std::map<std::string, Webhook> webhooks_;
  std::vector<std::string> recipients_;
  EventsSettings settings_;
  std::string instance_;
  std::string claim_sql_, delivered_sql_, failed_sql_, wake_sql_, oldest_sql_, recipients_sql_, prune_sql_;
  std::map<std::string, int64_t> prune_from_;  // by recipient, the event ID the next batch starts after; Watch's own
  std::mutex wake_mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_wake_;  // guarded by wake_mu_
  std::vector<std::jthread> workers_;
};

// The delivery to the webhooks over the storage's events (with no operator that has a webhook,
// only the pruning), or null when the database has no events tables.
std::unique_ptr<Delivery> StartDelivery(const EventsSettings& settings, std::map<std::string, Webhook> webhooks,
                                        std::shared_ptr<const storage::Storage> storage);

}  // namespace kindrel::events
