// Route requests to a routing server, one after another and from many threads at once, with the
// client's own CPU time per request (the server runs in a process of its own).
//   build/bench/bench/load_client/kindrel_bench_routing 18002 &
//   KINDREL_ROUTING_URL=http://127.0.0.1:18002/ build/bench/bench/routing/kindrel_routing_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "support/http_client.hpp"

namespace {

using namespace kindrel;

const std::string& RouteUrl() {
  static const std::string url = [] {
    const char* base = std::getenv("KINDREL_ROUTING_URL");
    return std::string(base != nullptr ? base : "http://127.0.0.1:18002/") +
           R"(route?json={"costing":"auto","locations":[{"lat":45.75,"lon":4.85},{"lat":45.76,"lon":4.83}]})";
  }();
  return url;
}

double ProcessCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void BM_RouteRequest(benchmark::State& state) {
  const double cpu_before = state.thread_index() == 0 ? ProcessCpuMicros() : 0;
  for (auto _ : state) {
    auto answer = http::Get({.url = RouteUrl()});
    if (!answer || answer->status != 200) {
      state.SkipWithError(answer ? "the routing server did not answer 200" : answer.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->body.data());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Every thread's CPU, shared out over every thread's requests (the counters of all threads are summed).
    const double requests = static_cast<double>(state.iterations()) * state.threads();
    state.counters["client_cpu_us_per_request"] = (ProcessCpuMicros() - cpu_before) / requests;
  }
}
BENCHMARK(BM_RouteRequest)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
