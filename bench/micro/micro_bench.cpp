// Micro-benchmarks of the hot pure code: strict decoding of REST request bodies, the JSON writer
// (a journey search answer), the slot matching and stored-column decoding of the search, and the
// configuration read that every booking creation makes.
//   kindrel_micro_bench [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/static_resource.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "internal/feature.hpp"
#include "internal/records_json.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"
#include "storage/postgresql/slot_matching.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace {

using namespace kindrel;

// Monday 1 January 2024, 09:30 UTC, as the load of bench/run searches.
constexpr int64_t kDeparture = 1704101400;

const std::string kBookingRequest =
    R"({"id":"11111111-2222-4333-8444-555555555555","passengerId":"00000000-0000-4000-9000-000000000005",)"
    R"("driverId":"00000000-0000-4000-8000-000000000005","status":"WAITING_DRIVER_CONFIRMATION",)"
    R"("operator":"operator.example","departure_address_lat":45.52,"departure_address_long":4.81,)"
    R"("destination_address_lat":45.76,"destination_address_long":4.84,"departure_address":"1 place de la Gare",)"
    R"("destination_address":"2 rue de la Republique","pickup_date":1704101400})";

const std::string kRegularRequest =
    R"({"address":"12 rue de la Gare","latitude":45.5,"longitude":4.75,"radius":20,)"
    R"("availabilities":[{"dayOfWeek":"MON","startTime":"7:00 AM","endTime":"11:00 AM"},)"
    R"({"dayOfWeek":"WED","startTime":"4:00 PM","endTime":"7:30 PM"},)"
    R"({"dayOfWeek":"FRI","startTime":"7:00 AM","endTime":"9:00 AM"}],)"
    R"("user":{"id":"00000000-0000-4000-8000-000000000007","operator":"operator.example","alias":"driver7",)"
    R"("firstName":"First7","lastName":"Last7","grade":4,"picture":"https://pictures.example/7",)"
    R"("gender":"F","verifiedIdentity":true},)"
    R"("preferences":{"smoking":false,"animals":true,"music":true,"isTalker":false,"luggageSize":2},)"
    R"("car":{"model":"Zoe","brand":"Renault"}})";

void BM_DecodeStrictBookingRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = json::DecodeStrict<openapi::BookingRequest>(kBookingRequest);
    if (!decoded) state.SkipWithError(decoded.error().message().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBookingRequest.size()));
}
BENCHMARK(BM_DecodeStrictBookingRequest);

void BM_DecodeStrictRegularAvailabilities(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = json::DecodeStrict<openapi::DriverRegularAvailabilitiesRequest>(kRegularRequest);
    if (!decoded) state.SkipWithError(decoded.error().message().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRegularRequest.size()));
}
BENCHMARK(BM_DecodeStrictRegularAvailabilities);

internal::Driver SampleDriver(int i) {
  internal::Driver d;
  d.User.ID = "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
  d.User.Alias = "driver" + std::to_string(i);
  d.User.FirstName = "First" + std::to_string(i);
  d.User.LastName = "Last" + std::to_string(i);
  d.User.Grade = i % 6;
  d.User.Picture = "https://pictures.example/" + std::to_string(i);
  d.User.Operator = "operator.example";
  d.Car.Model = "Zoe";
  d.Car.Brand = "Renault";
  d.Radius = 5 + i % 46;
  d.Driver_departure_address = internal::NewPoint(45.5, 4.75, std::to_string(i) + " rue de la Gare");
  d.AvailabilitiesType = std::string(internal::kRegular);
  d.RegularAvailabilities = {{"MON", "7:00 AM", "11:00 AM"}, {"Wed", "4:00 PM", "7:30 PM"}};
  return d;
}

// The body of a search answer with N journeys, as the REST front door writes it.
void BM_WriteDriverJourneys(benchmark::State& state) {
  std::vector<openapi::DriverJourney> journeys;
  for (int i = 0; i < state.range(0); ++i)
    journeys.push_back(openapi::DriverJourneyFromRecord(SampleDriver(i), kDeparture));
  size_t bytes = 0;
  for (auto _ : state) {
    json::Writer w;
    w.BeginArray();
    for (const auto& j : journeys) openapi::WriteDriverJourney(w, j);
    w.EndArray();
    auto text = std::move(w).Finish();
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteDriverJourneys)->Arg(1)->Arg(100)->Arg(1000);

// The per-row work of the search, without the database: a weekly driver's four stored columns
// decoded, then its slots matched and its radius checked.
const std::string kRoute =
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[45.61,4.92]},"properties":{"name":"12 rue de la Gare"}})";
const std::string kPreferences = R"({"smoking":true,"music":true,"luggage_size":2})";
const std::string kCar = R"({"model":"Zoe","brand":"Renault"})";
const std::string kRegularSlots =
    R"([{"dayOfWeek":"MON","startTime":"8:00 AM","endTime":"8:30 PM"},{"dayOfWeek":"Tue","startTime":"7:00 AM","endTime":"11:00 AM"}])";
const std::string kPunctualSlots =
    R"([{"date":1704110400,"startTime":"8:00 AM","endTime":"6:00 PM"},{"date":1704326400,"startTime":"9:00 AM","endTime":"9:45 AM"}])";

void BM_MatchRegularSlots(benchmark::State& state) {
  const auto departure = storage::postgresql::DepartureAt(kDeparture);
  auto slots = internal::DecodeRegularAvailabilities(kRegularSlots);
  if (!slots) return state.SkipWithError(slots.error().message().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(storage::postgresql::CountMatchingSlots(*slots, departure));
}
BENCHMARK(BM_MatchRegularSlots);

void BM_MatchPunctualSlots(benchmark::State& state) {
  const auto departure = storage::postgresql::DepartureAt(kDeparture);
  auto slots = internal::DecodePunctualAvailabilities(kPunctualSlots);
  if (!slots) return state.SkipWithError(slots.error().message().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(storage::postgresql::CountMatchingSlots(*slots, departure));
}
BENCHMARK(BM_MatchPunctualSlots);

void BM_DepartureAt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(storage::postgresql::DepartureAt(kDeparture));
}
BENCHMARK(BM_DepartureAt);

void BM_DecodeFeature(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(internal::DecodeFeature(kRoute));
}
BENCHMARK(BM_DecodeFeature);

// What the stored-column decoding costs in the DOM it builds first: the route text parsed with the
// default allocator (a heap allocation per node), and into a buffer on the stack that is dropped
// whole after the decode.
void BM_ParseRouteDom(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(kRoute));
}
BENCHMARK(BM_ParseRouteDom);

void BM_ParseRouteDomStackBuffer(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char buffer[4096];
    boost::json::monotonic_resource arena(buffer, sizeof buffer);
    benchmark::DoNotOptimize(boost::json::parse(kRoute, &arena));
  }
}
BENCHMARK(BM_ParseRouteDomStackBuffer);

void BM_SearchRowWork(benchmark::State& state) {
  const auto departure = storage::postgresql::DepartureAt(kDeparture);
  const auto from = internal::NewPoint(45.5, 4.75, "bench departure");
  for (auto _ : state) {
    auto route = internal::DecodeFeature(kRoute);
    auto preferences = internal::DecodePreferences(kPreferences);
    auto car = internal::DecodeCar(kCar);
    auto slots = internal::DecodeRegularAvailabilities(kRegularSlots);
    if (!route || !preferences || !car || !slots) return state.SkipWithError("decoding failed");
    auto matches = storage::postgresql::CountMatchingSlots(*slots, departure);
    benchmark::DoNotOptimize(matches);
    benchmark::DoNotOptimize(storage::postgresql::WithinRadius(*from, route->get(), 20));
  }
}
BENCHMARK(BM_SearchRowWork);

// Every booking creation reads the routing base URL from the configuration file afresh; this is
// that read, of a file like the one bench/run writes, once file and folder are old enough for the
// last reading to be kept.
void BM_ReadConfigFile(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("kindrel-micro-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.yaml") << R"(name: kindrel-bench
services:
  grpc: {enable: true, ip: 127.0.0.1, port: 50051}
  kindrel-api:
    enable: true
    address: 127.0.0.1:8080
    authorized_operators: {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL": operator.example}
routing: {type: valhalla, valhalla: {base_url: "http://127.0.0.1:8002/"}}
storage:
  db:
    type: psql
    psql: {host: 127.0.0.1, port: 5432, user: kindrel, dbname: kindrel, sslmode: disable, schema: kindrel,
           tables: {drivers: drivers, passengers: passengers, bookings: bookings}, max_connections: 64}
)";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (auto _ : state) {
    auto cfg = config::ReadConfigIgnoringErrors(dir.string());
    benchmark::DoNotOptimize(cfg->GetString("routing.valhalla.base_url"));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadConfigFile);

}  // namespace

int main(int argc, char** argv) {
  // Slots are matched in the process's local zone; the figures are taken in UTC.
  setenv("TZ", "UTC", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
