#include "events/delivery.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>

#include "events/event_metrics.hpp"
#include "logging/logger.hpp"
#include "storage/postgresql/statement.hpp"
#include "support/http_client.hpp"

namespace kindrel::events {

using storage::postgresql::Params;

struct Delivery::Claimed {
  std::string recipient;
  Event event;
  int attempts = 0;
  double age_seconds = 0;  // since the event was written, when it was claimed
};

namespace {

int64_t IntAt(const PGresult* r, int row, int col) {
  const char* v = PQgetvalue(r, row, col);
  int64_t out = 0;
  std::from_chars(v, v + std::strlen(v), out);
  return out;
}

std::string InstanceName() {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  std::random_device rd;
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + std::to_string(rd());
}

double Secs(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

// The delay before attempt `attempts` + 1: doubling from the first retry up to the most, each
// drawn between half of it and all of it, so that receivers coming back are not met by every
// sender at once.
double Backoff(int attempts, const EventsSettings& s) {
  double delay = Secs(s.first_retry);
  for (int i = 1; i < attempts && delay < Secs(s.most_retry); ++i) delay *= 2;
  delay = std::min(delay, Secs(s.most_retry));
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(delay / 2, delay)(rng);
}

}  // namespace

Delivery::Delivery(std::shared_ptr<const EventStore> store, std::map<std::string, Webhook> webhooks,
                   EventsSettings settings)
    : store_(std::move(store)), webhooks_(std::move(webhooks)), settings_(settings), instance_(InstanceName()) {
  for (const auto& [owner, hook] : webhooks_) recipients_.push_back(owner);
  const std::string& events = store_->Statements().events_table;
  // One booking's later events wait while an earlier one is still to deliver.
  claim_sql_ =
      "WITH picked AS (SELECT e.recipient, e.event_id FROM " + events +
      " e WHERE e.delivered_at IS NULL AND e.undeliverable_at IS NULL AND e.recipient = ANY($1::text[]) "
      "AND e.next_attempt_at <= now() AND (e.claimed_until IS NULL OR e.claimed_until < now()) "
      // A subquery per candidate, answered from the index of a recipient's events of one booking
      // (as an anti-join it may be planned as a scan of the whole backlog per candidate).
      "AND (e.booking_id IS NULL OR e.event_id = (SELECT min(p.event_id) FROM " +
      events +
      " p WHERE p.recipient = e.recipient AND p.booking_id = e.booking_id "
      "AND p.delivered_at IS NULL AND p.undeliverable_at IS NULL)) "
      "ORDER BY e.event_id LIMIT $4::int FOR UPDATE OF e SKIP LOCKED) "
      "UPDATE " +
      events +
      " e SET claimed_by = $2, claimed_until = now() + make_interval(secs => $3::double precision), "
      "attempts = e.attempts + 1 FROM picked WHERE e.recipient = picked.recipient AND e.event_id = picked.event_id "
      "RETURNING e.recipient, e.event_id, e.kind, extract(epoch FROM e.created_at)::bigint, coalesce(e.booking_id, ''), "
      "e.payload, e.attempts, extract(epoch FROM clock_timestamp() - e.created_at)::double precision";
  delivered_sql_ = "UPDATE " + events +
                   " e SET delivered_at = now(), claimed_by = NULL, claimed_until = NULL "
                   "FROM unnest($1::text[], $2::bigint[]) AS d(recipient, event_id) "
                   "WHERE e.recipient = d.recipient AND e.event_id = d.event_id AND e.claimed_by = $3";
  failed_sql_ = "UPDATE " + events +
                " SET claimed_by = NULL, claimed_until = NULL, "
                "next_attempt_at = now() + make_interval(secs => $4::double precision), "
                "undeliverable_at = CASE WHEN created_at < now() - make_interval(secs => $5::double precision) "
                "THEN now() END WHERE recipient = $1 AND event_id = $2::bigint AND claimed_by = $3 "
                "RETURNING undeliverable_at IS NOT NULL";
  // A receiver that answers again gets the events waiting for their next attempt at once.
  wake_sql_ = "UPDATE " + events + " e SET next_attempt_at = now() FROM (SELECT recipient, event_id FROM " + events +
              " WHERE recipient = $1 AND delivered_at IS NULL AND undeliverable_at IS NULL AND attempts > 0 "
              "AND next_attempt_at > now() FOR UPDATE SKIP LOCKED) w "
              "WHERE e.recipient = w.recipient AND e.event_id = w.event_id";
  oldest_sql_ = "SELECT r, coalesce((SELECT extract(epoch FROM now() - min(created_at))::double precision FROM " +
                events +
                " WHERE recipient = r AND delivered_at IS NULL AND undeliverable_at IS NULL), 0) "
                "FROM unnest($1::text[]) AS u(r)";
  recipients_sql_ = "SELECT recipient FROM " + store_->Statements().counters_table + " ORDER BY recipient";
  // A window of a recipient's events in the order of their IDs, after $2, at most $3 of them; of
  // those, the ones done with are deleted, but for those another instance is deleting. An event
  // never attempted counts as one to pull only when this instance has no webhook for its recipient
  // either, so that an instance whose webhooks differ does not take another's backlog for one. An
  // event's delivery and undeliverable times come after its writing, and its writing time follows
  // its ID but for the commits in flight, so once the window reaches events written within the
  // keeping period, the ones after it are too young as well: the next batch starts over.
  prune_sql_ =
      "WITH win AS (SELECT event_id, created_at, coalesce(delivered_at, undeliverable_at, "
      "CASE WHEN attempts = 0 AND NOT recipient = ANY($5::text[]) THEN created_at END) AS done_at FROM " +
      events +
      " WHERE recipient = $1 AND event_id > $2::bigint ORDER BY event_id LIMIT $3::int), "
      "cutoff AS (SELECT now() - make_interval(secs => $4::double precision) AS t), "
      "gone AS (DELETE FROM " +
      events + " e USING (SELECT l.recipient, l.event_id FROM " + events +
      " l JOIN win ON l.recipient = $1 AND l.event_id = win.event_id WHERE win.done_at < (SELECT t FROM cutoff) "
      "FOR UPDATE OF l SKIP LOCKED) d WHERE e.recipient = d.recipient AND e.event_id = d.event_id RETURNING 1) "
      "SELECT (SELECT count(*) FROM gone), coalesce((SELECT max(event_id) FROM win), 0), (SELECT count(*) FROM win), "
      "coalesce((SELECT bool_or(created_at >= (SELECT t FROM cutoff)) FROM win), false)";
  if (!recipients_.empty())
    for (size_t i = 0; i < std::max<size_t>(settings_.delivery_threads, 1); ++i)
      workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
  workers_.emplace_back([this](std::stop_token stop) { Watch(stop); });
}

Delivery::~Delivery() {
  for (auto& w : workers_) w.request_stop();
  workers_.clear();  // joins
}

size_t Delivery::RunOnce() {
  Params params;
  params.TextArray(recipients_)
      .Text(instance_)
      .Double(Secs(settings_.claim_timeout))
      .Int(static_cast<int64_t>(settings_.batch));
  auto result = storage::postgresql::Run(store_->Pool(), claim_sql_, params);
  if (!result) {
    logging::Error(kDeliveryFailedLog, result.error().error.message());
    return 0;
  }
  const PGresult* r = result->get();
  std::vector<Claimed> claimed;
  for (int i = 0; i < PQntuples(r); ++i) {
    Claimed c;
    c.recipient = PQgetvalue(r, i, 0);
    c.event.id = IntAt(r, i, 1);
    c.event.kind = PQgetvalue(r, i, 2);
    c.event.time = IntAt(r, i, 3);
    c.event.booking_id = PQgetvalue(r, i, 4);
    c.event.payload = PQgetvalue(r, i, 5);
    c.attempts = static_cast<int>(IntAt(r, i, 6));
    c.age_seconds = std::strtod(PQgetvalue(r, i, 7), nullptr);
    claimed.push_back(std::move(c));
  }
  result->reset();
  // A claimed batch holds at most one event of each booking for each recipient (a booking's later
  // events wait for the earlier one's delivery), so its events may be sent at once, a few at a time.
  std::vector<char> delivered(claimed.size(), 0);
  std::vector<std::chrono::steady_clock::duration> took(claimed.size());
  std::atomic<size_t> next{0};
  auto send = [&] {
    for (size_t i; (i = next.fetch_add(1)) < claimed.size();) {
      const auto sent_at = std::chrono::steady_clock::now();
      delivered[i] = Attempt(claimed[i]);
      took[i] = std::chrono::steady_clock::now() - sent_at;
    }
  };
  {
    std::vector<std::jthread> senders;
    for (size_t k = 1; k < std::min(claimed.size(), kPostsAtOnce); ++k) senders.emplace_back(send);
    send();
  }
  // The delivered ones are marked in one statement.
  std::vector<std::string> recipients, ids;
  for (size_t i = 0; i < claimed.size(); ++i) {
    if (!delivered[i]) continue;
    recipients.push_back(claimed[i].recipient);
    ids.push_back(std::to_string(claimed[i].event.id));
  }
  if (!ids.empty()) {
    Params marks;
    marks.TextArray(recipients).TextArray(ids).Text(instance_);
    auto marked = storage::postgresql::Run(store_->Pool(), delivered_sql_, marks);
    if (!marked) logging::Error(kDeliveryFailedLog, marked.error().error.message());
  }
  for (size_t i = 0; i < claimed.size(); ++i) {
    if (!delivered[i]) continue;
    const Claimed& c = claimed[i];
    if (c.attempts > 1 && DueToWake(c.recipient)) {
      Params recipient;
      recipient.Text(c.recipient);
      if (auto woken = storage::postgresql::Run(store_->Pool(), wake_sql_, recipient); !woken)
        logging::Error(kDeliveryFailedLog, woken.error().error.message());
    }
    CountDelivered(c.recipient, std::chrono::duration<double>(c.age_seconds) + took[i]);
  }
  return claimed.size();
}

bool Delivery::Attempt(const Claimed& c) {
  const Webhook& hook = webhooks_.at(c.recipient);
  http::Request request;
  request.url = hook.url;
  request.body = EventJson(c.event);
  request.content_type = "application/json";
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  request.headers = {std::string(kSignatureHeader) + ": " + Signature(hook.secret, now, *request.body),
                     std::string(kEventIdHeader) + ": " + std::to_string(c.event.id)};
  request.limits = {settings_.timeout, settings_.connect_timeout, settings_.max_answer_bytes};
  if (!settings_.allow_private_webhooks) request.allow_address = [](const sockaddr* a) { return !IsPrivateAddress(a); };
  auto answer = http::Post(request);
  if (answer && answer->status >= 200 && answer->status < 300) return true;
  Params params;
  params.Text(c.recipient).Int(c.event.id).Text(instance_);
  params.Double(Backoff(c.attempts, settings_)).Double(Secs(settings_.retention));
  auto marked = storage::postgresql::Run(store_->Pool(), failed_sql_, params);
  if (!marked) {
    logging::Error(kDeliveryFailedLog, marked.error().error.message());
    return false;
  }
  if (PQntuples(marked->get()) == 1 && PQgetvalue(marked->get(), 0, 0)[0] == 't') {
    CountUndeliverable(c.recipient);
    logging::Error(kUndeliverableLog, "operator " + c.recipient + ", event " + std::to_string(c.event.id));
  } else {
    CountRetried(c.recipient);
  }
  return false;
}

// At most once per first retry delay for each recipient, so that a backlog's deliveries do not each
// go over the whole backlog again.
bool Delivery::DueToWake(const std::string& recipient) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(wake_mu_);
  auto& last = last_wake_[recipient];
  if (last != std::chrono::steady_clock::time_point{} && now - last < settings_.first_retry) return false;
  last = now;
  return true;
}

namespace {

// Sleeps `how_long`, in steps short enough that a stop is seen within a tenth of a second.
void Pause(std::stop_token stop, std::chrono::milliseconds how_long) {
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (!stop.stop_requested()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
}

}  // namespace

void Delivery::Work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (RunOnce() > 0) continue;
    Pause(stop, settings_.poll_interval);
  }
}

size_t Delivery::PruneOnce() {
  Params none;
  auto listed = storage::postgresql::Run(store_->Pool(), recipients_sql_, none);
  if (!listed) {
    logging::Error(kPruneFailedLog, listed.error().error.message());
    return 0;
  }
  std::vector<std::string> everyone;
  for (int i = 0; i < PQntuples(listed->get()); ++i) everyone.emplace_back(PQgetvalue(listed->get(), i, 0));
  listed->reset();
  // A few batches for each recipient per round, so that a long backlog of one does not hold up the others.
  constexpr int kBatchesPerRound = 8;
  size_t deleted = 0;
  for (const auto& recipient : everyone) {
    int64_t& from = prune_from_[recipient];
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
      Params params;
      params.Text(recipient)
          .Int(from)
          .Int(static_cast<int64_t>(settings_.prune_batch))
          .Double(Secs(settings_.keep))
          .TextArray(recipients_);
      auto result = storage::postgresql::Run(store_->Pool(), prune_sql_, params);
      if (!result) {
        logging::Error(kPruneFailedLog, result.error().error.message());
        return deleted;
      }
      const PGresult* r = result->get();
      deleted += static_cast<size_t>(IntAt(r, 0, 0));
      const bool at_end = IntAt(r, 0, 2) < static_cast<int64_t>(settings_.prune_batch) || PQgetvalue(r, 0, 3)[0] == 't';
      from = at_end ? 0 : IntAt(r, 0, 1);
      if (at_end) break;
    }
  }
  return deleted;
}

// The oldest waiting event of each recipient, for /metrics, and a round of pruning, every few seconds.
void Delivery::Watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    PruneOnce();
    Params params;
    params.TextArray(recipients_);
    if (auto result = storage::postgresql::Run(store_->Pool(), oldest_sql_, params)) {
      for (int i = 0; i < PQntuples(result->get()); ++i)
        SetOldestUndelivered(PQgetvalue(result->get(), i, 0),
                             std::chrono::duration<double>(std::strtod(PQgetvalue(result->get(), i, 1), nullptr)));
    }
    Pause(stop, std::chrono::seconds(5));
  }
}

std::unique_ptr<Delivery> StartDelivery(const EventsSettings& settings, std::map<std::string, Webhook> webhooks,
                                        std::shared_ptr<const storage::Storage> storage) {
  auto store = EventStore::Of(std::move(storage));
  if (!store) return nullptr;
  return std::make_unique<Delivery>(std::move(store), std::move(webhooks), settings);
}

}  // namespace kindrel::events
