#include "metrics/metrics.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace kindrel::metrics {
namespace {

// From a millisecond up to the routing time-out's length.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                              0.25,  0.5,    1,     2.5,  5,     10,   30};

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

class Metrics {
 public:
  Metrics()
      : requests_(prometheus::BuildCounter()
                      .Name("kindrel_requests_total")
                      .Help("Requests answered, by front door, route or method, and status")
                      .Register(registry_)),
        request_seconds_(prometheus::BuildHistogram()
                             .Name("kindrel_request_duration_seconds")
                             .Help("Time to answer a request, by front door and route or method")
                             .Register(registry_)),
        routing_calls_(prometheus::BuildCounter()
                           .Name("kindrel_routing_requests_total")
                           .Help("Requests to the routing server, by outcome")
                           .Register(registry_)),
        routing_seconds_(prometheus::BuildHistogram()
                             .Name("kindrel_routing_request_duration_seconds")
                             .Help("Time the routing server took, by outcome")
                             .Register(registry_)),
        searches_(prometheus::BuildCounter()
                      .Name("kindrel_searches_total")
                      .Help("Driver searches run")
                      .Register(registry_)
                      .Add({})),
        rows_read_(prometheus::BuildCounter()
                       .Name("kindrel_search_rows_read_total")
                       .Help("Driver rows read by searches")
                       .Register(registry_)
                       .Add({})),
        drivers_returned_(prometheus::BuildCounter()
                              .Name("kindrel_search_drivers_returned_total")
                              .Help("Drivers given back by searches")
                              .Register(registry_)
                              .Add({})),
        pool_(prometheus::BuildGauge()
                  .Name("kindrel_db_pool_connections")
                  .Help("Database connections by state: open, in_use (leased), waiting (callers waiting for "
                        "one), max (the pool's bound)")
                  .Register(registry_)),
        pool_open_(pool_.Add({{"state", "open"}})),
        pool_in_use_(pool_.Add({{"state", "in_use"}})),
        pool_waiting_(pool_.Add({{"state", "waiting"}})),
        pool_max_(pool_.Add({{"state", "max"}})),
        ready_(prometheus::BuildGauge()
                   .Name("kindrel_ready")
                   .Help("1 while the service is ready to take requests, else 0")
                   .Register(registry_)
                   .Add({})) {
    prometheus::BuildGauge()
        .Name("kindrel_build_info")
        .Help("The build of this process; always 1")
        .Register(registry_)
        .Add({{"version", KINDREL_BUILD_VERSION}, {"compiler", KINDREL_BUILD_COMPILER}})
        .Set(1);
  }

  void ObserveRequest(std::string_view door, std::string_view route, std::string_view status, double seconds) {
    auto& series = RequestSeries(door, route, status);
    series.count->Increment();
    series.latency->Observe(seconds);
  }

  void ObserveRoutingCall(std::string_view outcome, double seconds) {
    const prometheus::Labels labels{{"outcome", std::string(outcome)}};
    routing_calls_.Add(labels).Increment();
    routing_seconds_.Add(labels, kLatencyBuckets).Observe(seconds);
  }

  void ObserveSearch(uint64_t rows_read, uint64_t drivers_returned) {
    searches_.Increment();
    rows_read_.Increment(static_cast<double>(rows_read));
    drivers_returned_.Increment(static_cast<double>(drivers_returned));
  }

  void SetPoolState(const PoolState& state) {
    pool_open_.Set(static_cast<double>(state.open));
    pool_in_use_.Set(static_cast<double>(state.in_use));
    pool_waiting_.Set(static_cast<double>(state.waiting));
    pool_max_.Set(static_cast<double>(state.max));
  }

  void SetReady(bool ready) { ready_.Set(ready ? 1 : 0); }

  void SetDoorAccepting(std::string_view door, bool accepting) {
    std::lock_guard lock(doors_mu_);
    auto [at, added] = not_accepting_.try_emplace(std::string(door), false);
    at->second = !accepting;
    door_accepting_.Add({{"door", std::string(door)}}).Set(accepting ? 1 : 0);
  }

  std::optional<std::string> DoorNotAccepting() {
    std::lock_guard lock(doors_mu_);
    for (const auto& [door, not_accepting] : not_accepting_)
      if (not_accepting) return door;
    return std::nullopt;
  }

  void CountFloodClosed(std::string_view door) { flood_closed_.Add({{"door", std::string(door)}}).Increment(); }
  prometheus::Registry& registry() { return registry_; }

  std::string TextExposition() const {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, registry_.Collect());
    return out.str();
  }

 private:
  struct Series {
    prometheus::Counter* count;
    prometheus::Histogram* latency;
  };
  using SeriesKey = std::tuple<std::string, std::string, std::string>;

  // The registry's own lookup builds a metric on every call; the series of a request are found
  // once and then kept, and each thread keeps those it used, so a request takes no shared lock.
  Series& RequestSeries(std::string_view door, std::string_view route, std::string_view status) {
    SeriesKey key{std::string(door), std::string(route), std::string(status)};
    thread_local std::map<SeriesKey, Series> known;
    auto it = known.find(key);
    if (it == known.end()) it = known.emplace(key, SharedRequestSeries(key)).first;
    return it->second;
  }

  Series SharedRequestSeries(const SeriesKey& key) {
    {
      std::shared_lock lock(series_mu_);
      if (auto it = series_.find(key); it != series_.end()) return it->second;
    }
    std::unique_lock lock(series_mu_);
    if (auto it = series_.find(key); it != series_.end()) return it->second;
    Series series{
        &requests_.Add({{"door", std::get<0>(key)}, {"route", std::get<1>(key)}, {"status", std::get<2>(key)}}),
        &request_seconds_.Add({{"door", std::get<0>(key)}, {"route", std::get<1>(key)}}, kLatencyBuckets)};
    return series_.emplace(key, series).first->second;
  }

  prometheus::Registry registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& request_seconds_;
  prometheus::Family<prometheus::Counter>& routing_calls_;
  prometheus::Family<prometheus::Histogram>& routing_seconds_;
  prometheus::Counter& searches_;
  prometheus::Counter& rows_read_;
  prometheus::Counter& drivers_returned_;
  prometheus::Family<prometheus::Gauge>& pool_;
  prometheus::Gauge& pool_open_;
  prometheus::Gauge& pool_in_use_;
  prometheus::Gauge& pool_waiting_;
  prometheus::Gauge& pool_max_;
  prometheus::Gauge& ready_;
  prometheus::Family<prometheus::Gauge>& door_accepting_ = prometheus::BuildGauge()
                                                               .Name("kindrel_door_accepting")
                                                               .Help(
                                                                   "1 while the front door can accept connections, "
                                                                   "0 while the process has no descriptor left")
                                                               .Register(registry_);
  prometheus::Family<prometheus::Counter>& flood_closed_ = prometheus::BuildCounter()
                                                               .Name("kindrel_flood_connections_closed_total")
                                                               .Help(
                                                                   "Connections closed for starting calls faster "
                                                                   "than any honest client, by front door")
                                                               .Register(registry_);
  std::mutex doors_mu_;
  std::map<std::string, bool> not_accepting_;
  std::shared_mutex series_mu_;
  std::map<SeriesKey, Series> series_;
};

// Built on first use and never destroyed, so threads still running at exit may record safely.
Metrics& Instance() {
  static Metrics* metrics = new Metrics();
  return *metrics;
}

}  // namespace

void ObserveRequest(std::string_view door, std::string_view route, std::string_view status,
                    std::chrono::nanoseconds elapsed) {
  Instance().ObserveRequest(door, route, status, Seconds(elapsed));
}

void ObserveRoutingCall(std::string_view outcome, std::chrono::nanoseconds elapsed) {
  Instance().ObserveRoutingCall(outcome, Seconds(elapsed));
}

void ObserveSearch(uint64_t rows_read, uint64_t drivers_returned) {
  Instance().ObserveSearch(rows_read, drivers_returned);
}

void SetPoolState(const PoolState& state) { Instance().SetPoolState(state); }

void SetReady(bool ready) { Instance().SetReady(ready); }

void SetDoorAccepting(std::string_view door, bool accepting) { Instance().SetDoorAccepting(door, accepting); }

std::optional<std::string> DoorNotAccepting() { return Instance().DoorNotAccepting(); }

void CountFloodClosed(std::string_view door) { Instance().CountFloodClosed(door); }

std::string TextExposition() { return Instance().TextExposition(); }

prometheus::Registry& Registry() { return Instance().registry(); }

}  // namespace kindrel::metrics
