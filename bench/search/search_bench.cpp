// Times the journey search over whatever drivers table the configuration names.
//   kindrel_search_bench [RUNS]
// The storage settings come from the configuration in the working directory or from the
// environment (STORAGE_DB_TYPE, STORAGE_DB_PSQL_HOST, ...), as for the service itself.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "internal/feature.hpp"
#include "logging/logger.hpp"
#include "storage/postgresql/postgresql.hpp"

namespace {

// Monday 1 January 2024, 09:30 UTC, from the middle of the loaded region.
constexpr int64_t kDeparture = 1704101400;
constexpr double kLat = 45.5, kLon = 4.75;

std::string Milliseconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kindrel;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto storage = storage::postgresql::NewPostgresqlStorage(config::ReadConfigIgnoringErrors("."));
  if (!storage) logging::Fatal("opening the storage failed", storage.error().message());
  const auto departure = internal::NewPoint(kLat, kLon, "bench departure");

  auto slots = (*storage)->GetAllDrivers(kDeparture);
  if (!slots) logging::Fatal("search failed", slots.error().message());
  std::vector<double> times;
  size_t found = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto journeys = (*storage)->DriverJourneys(*departure, kDeparture);
    const auto end = std::chrono::steady_clock::now();
    if (!journeys) logging::Fatal("search failed", journeys.error().message());
    found = journeys->size();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  logging::StdoutLine("drivers with a matching slot: " + std::to_string(slots->size()) +
                      ", within their radius: " + std::to_string(found));
  logging::StdoutLine("DriverJourneys median " + Milliseconds(times[times.size() / 2]) + " ms over " +
                      std::to_string(runs) + " runs (min " + Milliseconds(times.front()) + " ms, max " +
                      Milliseconds(times.back()) + " ms)");
  return 0;
}
