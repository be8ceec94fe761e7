/*
 * Keeps the process's metrics in one Prometheus registry and renders them as text. The free
 * functions at the end turn durations into seconds where needed and forward to a single shared
 * object. Finished requests take a longer path than the rest: they are counted in sharded atomics
 * and reach the registry only when the text is produced, which folds the shards first. Routing
 * calls, searches, gauges and flood counts are written to the registry's series directly.
 */
#include "metrics/metrics.hpp"

#include <algorithm>
#include <array>
#include <atomic>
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
constexpr std::array<double, 14> kLatencyBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                 0.25,  0.5,    1,     2.5,  5,     10,   30};
// Built from the same array that Shard::Observe searches, so a shard's bucket index and the
// registry histogram's index mean the same range.
const prometheus::Histogram::BucketBoundaries kLatencyBucketBoundaries(kLatencyBuckets.begin(), kLatencyBuckets.end());
// The buckets of a latency: one per boundary, and the one past them all.
constexpr size_t kBuckets = kLatencyBuckets.size() + 1;
// The shards of each request series: as many as the cores of a large machine.
constexpr size_t kShards = 16;

// Keeps the fraction: 2,500,000 ns becomes 0.0025, which is also one of the bucket boundaries.
double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Where locks nest, fold_mu_ is taken before series_mu_; doors_mu_ is never held together with
// either.
class Metrics {
 public:
  // Metrics without labels get their one series here through Add({}), so they are exposed as 0
  // before the first event. The labelled request, routing, door and flood families start empty and
  // gain a series when a label set is first used.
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
    // The facts are in the labels and the value stays 1, so no reference is kept; the registry
    // owns the gauge.
    prometheus::BuildGauge()
        .Name("kindrel_build_info")
        .Help("The build of this process; always 1")
        .Register(registry_)
        .Add({{"version", KINDREL_BUILD_VERSION}, {"compiler", KINDREL_BUILD_COMPILER}})
        .Set(1);
  }

  void ObserveRequest(std::string_view door, std::string_view route, std::string_view status, double seconds) {
    RequestSeries(door, route, status).shards[ThreadShard()].Observe(seconds);
  }

  // Adding labels that already exist gives back the existing series, so Add serves as both
  // creation and lookup here.
  void ObserveRoutingCall(std::string_view outcome, double seconds) {
    const prometheus::Labels labels{{"outcome", std::string(outcome)}};
    routing_calls_.Add(labels).Increment();
    routing_seconds_.Add(labels, kLatencyBucketBoundaries).Observe(seconds);
  }

  // The three counters rise one after another, so a read in between can show a search without its
  // rows.
  void ObserveSearch(uint64_t rows_read, uint64_t drivers_returned) {
    searches_.Increment();
    rows_read_.Increment(static_cast<double>(rows_read));
    drivers_returned_.Increment(static_cast<double>(drivers_returned));
  }

  // The gauges are set one by one, so a read at the same moment can mix two pool states.
  void SetPoolState(const PoolState& state) {
    pool_open_.Set(static_cast<double>(state.open));
    pool_in_use_.Set(static_cast<double>(state.in_use));
    pool_waiting_.Set(static_cast<double>(state.waiting));
    pool_max_.Set(static_cast<double>(state.max));
  }

  void SetReady(bool ready) { ready_.Set(ready ? 1 : 0); }

  void SetDoorAccepting(std::string_view door, bool accepting) {
    // The map and the gauge change under one lock, so that concurrent reports for a door cannot
    // leave them disagreeing. They hold opposite senses: accepting = false stores true in the map
    // and 0 in the gauge.
    std::lock_guard lock(doors_mu_);
    auto [at, added] = not_accepting_.try_emplace(std::string(door), false);
    at->second = !accepting;
    door_accepting_.Add({{"door", std::string(door)}}).Set(accepting ? 1 : 0);
  }

  // First means first by name in the map's order: with "grpc" and "rest" both down, it gives
  // "grpc". The name is returned as a copy, so it outlives the lock.
  std::optional<std::string> DoorNotAccepting() {
    std::lock_guard lock(doors_mu_);
    for (const auto& [door, not_accepting] : not_accepting_)
      if (not_accepting) return door;
    return std::nullopt;
  }

  void CountFloodClosed(std::string_view door) { flood_closed_.Add({{"door", std::string(door)}}).Increment(); }
  prometheus::Registry& registry() { return registry_; }

  std::string TextExposition() {
    // Must come before Collect, or the requests counted since the last fold would be missing from
    // the text.
    FoldRequests();
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, registry_.Collect());
    return out.str();
  }

 private:
  // A request series' counts of one shard since they were last folded into the registry's series:
  // the observations in each latency bucket (the last past every boundary) and their sum.
  struct alignas(64) Shard {
    // Counts are per bucket, not cumulative. With 15 buckets and the sum at 8 bytes each, a shard
    // fills 128 bytes, and the 64-byte alignment keeps neighbouring shards off each other's cache
    // lines.
    std::array<std::atomic<uint64_t>, kBuckets> buckets{};
    std::atomic<double> sum{0};

    void Observe(double seconds) {
      // Finds the first boundary not below the value, so boundaries are inclusive, as in
      // Prometheus: 0.005 gives index 2, 0.006 gives index 3, and 45 runs past the end to index
      // 14, the last bucket.
      const auto bucket = std::lower_bound(kLatencyBuckets.begin(), kLatencyBuckets.end(), seconds);
      buckets[static_cast<size_t>(bucket - kLatencyBuckets.begin())].fetch_add(1, std::memory_order_relaxed);
      // The bucket and the sum are separate atomics, so a fold may take one now and the other next
      // time; the totals still come out right.
      sum.fetch_add(seconds, std::memory_order_relaxed);
    }
  };
  // A request counts in shards that threads share only past kShards threads, with no lock and no
  // line of memory written by every thread; the registry's series (whose histogram takes a lock of
  // its own for every observation) get the counts when the metrics are read.
  struct Series {
    // Both point to metrics owned by the registry. Series that differ only in status share one
    // histogram.
    prometheus::Counter* count;
    prometheus::Histogram* latency;
    std::array<Shard, kShards> shards;
  };
  using SeriesKey = std::tuple<std::string, std::string, std::string>;
  using SeriesView = std::tuple<std::string_view, std::string_view, std::string_view>;

  // Threads take shards in turn.
  static size_t ThreadShard() {
    static std::atomic<size_t> next{0};
    // A thread draws its number once and uses that shard for every series; the 17th thread to
    // arrive draws 16 and shares shard 0.
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
  }

  // The registry's own lookup builds a metric on every call; the series of a request are found
  // once and then kept, and each thread keeps those it used, so a request takes no shared lock.
  Series& RequestSeries(std::string_view door, std::string_view route, std::string_view status) {
    // Only views of the arguments, valid for this call; the maps store their own strings. The
    // std::less<> comparator lets them be searched with views, so a hit copies no string.
    const SeriesView key{door, route, status};
    // Holds plain pointers, which stay valid because nothing is erased from series_ and the
    // Metrics object is never destroyed. Being per thread and not per object, this map also relies
    // on there being a single Metrics.
    thread_local std::map<SeriesKey, Series*, std::less<>> known;
    auto it = known.find(key);
    if (it == known.end()) it = known.emplace(SeriesKey{door, route, status}, &SharedRequestSeries(key)).first;
    return *it->second;
  }

  Series& SharedRequestSeries(const SeriesView& key) {
    {
      std::shared_lock lock(series_mu_);
      if (auto it = series_.find(key); it != series_.end()) return *it->second;
    }
    std::unique_lock lock(series_mu_);
    // Another thread may have added the series between the two locks, so look again before
    // building one.
    if (auto it = series_.find(key); it != series_.end()) return *it->second;
    const std::string door(std::get<0>(key)), route(std::get<1>(key)), status(std::get<2>(key));
    auto series = std::make_unique<Series>();
    series->count = &requests_.Add({{"door", door}, {"route", route}, {"status", status}});
    // No status label here: a route answered with 200 and 404 has two counters but one histogram.
    series->latency = &request_seconds_.Add({{"door", door}, {"route", route}}, kLatencyBucketBoundaries);
    // The Series lives on the heap, so the reference stays good as the map grows.
    return *series_.emplace(SeriesKey{door, route, status}, std::move(series)).first->second;
  }

  // Moves every shard's counts into the registry's series. A request counted meanwhile lands in
  // this fold or the next, never in none.
  void FoldRequests() {
    // A second reader waits until the first has finished moving counts; otherwise it could collect
    // while some were already out of the shards but not yet in the registry.
    std::lock_guard fold(fold_mu_);
    // Shared is enough, as the fold changes the atomics and not the map; it keeps new series from
    // being inserted during the loop.
    std::shared_lock lock(series_mu_);
    std::vector<double> increments(kBuckets);
    for (const auto& [key, series] : series_) {
      std::fill(increments.begin(), increments.end(), 0);
      double sum = 0;
      uint64_t count = 0;
      for (Shard& shard : series->shards) {
        for (size_t b = 0; b < kBuckets; ++b) {
          // Reads and clears in one step; a separate load and store would lose a request counted
          // between them.
          const uint64_t n = shard.buckets[b].exchange(0, std::memory_order_relaxed);
          increments[b] += static_cast<double>(n);
          count += n;
        }
        sum += shard.sum.exchange(0, std::memory_order_relaxed);
      }
      // A sum can arrive without a count when the previous fold fell between the two updates in
      // Observe. It has already been cleared from the shard, so it must be passed on.
      if (count == 0 && sum == 0) continue;
      series->count->Increment(static_cast<double>(count));
      // Takes one increment per bucket, the last included: requests of 0.003 and 0.004 seconds
      // give 2 at index 2 and a sum of 0.007.
      series->latency->ObserveMultiple(increments, sum);
    }
  }

  // Must stay the first member: members are initialised in declaration order, and the references
  // below are obtained by registering with it.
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
  // True marks a door that cannot accept; a door that never reported has no entry.
  std::map<std::string, bool> not_accepting_;
  std::shared_mutex series_mu_;
  // Guarded by series_mu_, which covers the map itself; the shards' counts are atomics. Entries
  // must not be removed, since threads keep pointers to them.
  std::map<SeriesKey, std::unique_ptr<Series>, std::less<>> series_;
  std::mutex fold_mu_;  // one fold at a time
};

// Built on first use and never destroyed, so threads still running at exit may record safely.
Metrics& Instance() {
  // A local static is initialised once, even when several threads arrive here together.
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

// Collecting from this registry directly does not fold the shards, so request metrics read this
// way stand as of the last TextExposition call.
prometheus::Registry& Registry() { return Instance().registry(); }

}  // namespace kindrel::metrics
