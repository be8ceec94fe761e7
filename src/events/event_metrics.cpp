/*
 * Keeps the Prometheus metrics of the events, each family split by the recipient's "operator"
 * label. Every function goes through F(), which registers the families at its first call, and then
 * through Add, which finds the series of that recipient or creates it. A recipient therefore has
 * no series in a family until a call names it.
 */
#include "events/event_metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "metrics/metrics.hpp"

namespace kindrel::events {
namespace {

// References, because the registry owns the families that Register hands back; this struct only
// remembers where they are.
struct Families {
  prometheus::Family<prometheus::Counter>& written = prometheus::BuildCounter()
                                                         .Name("kindrel_events_written_total")
                                                         .Help("Events written, by recipient operator")
                                                         .Register(metrics::Registry());
  prometheus::Family<prometheus::Counter>& delivered = prometheus::BuildCounter()
                                                           .Name("kindrel_events_delivered_total")
                                                           .Help("Events delivered to webhooks, by recipient operator")
                                                           .Register(metrics::Registry());
  prometheus::Family<prometheus::Counter>& retried =
      prometheus::BuildCounter()
          .Name("kindrel_events_retried_total")
          .Help("Failed webhook attempts tried again later, by recipient operator")
          .Register(metrics::Registry());
  prometheus::Family<prometheus::Counter>& undeliverable =
      prometheus::BuildCounter()
          .Name("kindrel_events_undeliverable_total")
          .Help("Events given up on after the retention period, by recipient operator")
          .Register(metrics::Registry());
  prometheus::Family<prometheus::Histogram>& latency =
      prometheus::BuildHistogram()
          .Name("kindrel_events_delivery_latency_seconds")
          .Help("From an event's writing to its delivery, by recipient operator")
          .Register(metrics::Registry());
  prometheus::Family<prometheus::Gauge>& oldest =
      prometheus::BuildGauge()
          .Name("kindrel_events_oldest_undelivered_seconds")
          .Help("Age of the oldest event not delivered yet, by recipient operator with a webhook")
          .Register(metrics::Registry());
};

// The static makes the first call build the set exactly once, even when several threads arrive
// together. It is never deleted, so a thread still counting while the process exits does not reach
// a destroyed object.
Families& F() {
  static Families* families = new Families();
  return *families;
}

// Upper bounds in seconds: a delivery after 0.3 s is counted under 0.5, and one after more than an
// hour only in the implicit +Inf bucket. They take effect when a recipient's series is created;
// later Adds return the existing one.
const prometheus::Histogram::BucketBoundaries kBuckets{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 60, 600, 3600};

prometheus::Labels Of(const std::string& recipient) { return {{"operator", recipient}}; }

}  // namespace

void CountWritten(const std::string& recipient, uint64_t count) {
  F().written.Add(Of(recipient)).Increment(static_cast<double>(count));
}
// Feeds the counter and the histogram together, so their counts agree for each recipient. A
// duration in any other unit converts to seconds on the way in.
void CountDelivered(const std::string& recipient, std::chrono::duration<double> latency) {
  F().delivered.Add(Of(recipient)).Increment();
  F().latency.Add(Of(recipient), kBuckets).Observe(latency.count());
}
void CountRetried(const std::string& recipient) { F().retried.Add(Of(recipient)).Increment(); }
void CountUndeliverable(const std::string& recipient) { F().undeliverable.Add(Of(recipient)).Increment(); }
// A gauge keeps its last value, so the caller has to set 0 once nothing waits, or the old age
// stays on show.
void SetOldestUndelivered(const std::string& recipient, std::chrono::duration<double> age) {
  F().oldest.Add(Of(recipient)).Set(age.count());
}

}  // namespace kindrel::events
