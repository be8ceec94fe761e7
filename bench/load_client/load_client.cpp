// Drives KindrelService with many calls in flight for a fixed time and prints one line:
//   rps=<calls per second> p50_ms=<median latency> p99_ms=<99th percentile> calls=<n> errors=<n>
//
//   kindrel_bench_grpc --target HOST:PORT --method get|journeys|create|refused [--concurrency C]
//                      [--duration S] [--bookings B] [--passengers P] [--drivers D]
//
// Each of the C callers runs one blocking call after another; callers share a few channels
// (one HTTP/2 connection each), so C calls are in flight at all times. The identifiers are those
// the benchmark's data set is loaded with (bench/scripts/seed.sql): booking, passenger and driver
// number i has the ID IdOf(prefix, i). "refused" reads a booking with no ID, which the service refuses
// before it reaches the database: the door's own cost, every call counted as an error.

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kindrel-api.grpc.pb.h"

namespace {

constexpr const char* kDriverPrefix = "00000000-0000-4000-8000-";
constexpr const char* kPassengerPrefix = "00000000-0000-4000-9000-";
constexpr const char* kBookingPrefix = "00000000-0000-4000-a000-";
// Bookings 1..100 all belong to the listing's passenger; reads pick among the others.
constexpr long kFirstReadBooking = 101;
constexpr int kCallersPerChannel = 8;
// Monday 1 January 2024, 09:30 UTC, from the middle of the loaded region.
constexpr int64_t kDeparture = 1704101400;
constexpr double kLat = 45.5, kLon = 4.75;

std::string IdOf(const char* prefix, long i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%012ld", prefix, i);
  return buf;
}

std::string RandomUuid(std::mt19937_64& rng) {
  const uint64_t a = rng(), b = rng();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | (b >> 50 & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

struct Options {
  std::string target = "127.0.0.1:50051";
  std::string method = "get";
  int concurrency = 64;
  double duration = 10;
  long bookings = 100000, passengers = 10000, drivers = 10000;
};

Options Parse(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  auto get = [&](const char* name, auto& out) {
    auto it = args.find(name);
    if (it == args.end()) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(out)>, std::string>) out = it->second;
    else if constexpr (std::is_same_v<std::decay_t<decltype(out)>, double>) out = std::atof(it->second.c_str());
    else out = std::atol(it->second.c_str());
  };
  get("--target", o.target);
  get("--method", o.method);
  get("--concurrency", o.concurrency);
  get("--duration", o.duration);
  get("--bookings", o.bookings);
  get("--passengers", o.passengers);
  get("--drivers", o.drivers);
  o.concurrency = std::max(1, o.concurrency);
  return o;
}

void SetFeature(::Feature* f, double lat, double lon, const char* address) {
  f->set_lat(lat);
  f->set_long_(lon);
  f->set_address(address);
}

// One call of the chosen method; true when it succeeded.
bool Call(KindrelService::Stub& stub, const Options& o, std::mt19937_64& rng, std::string& failure) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  // A connection being re-established is waited for instead of failing the call at once.
  context.set_wait_for_ready(true);
  grpc::Status status;
  if (o.method == "refused") {  // no booking ID: refused by the service before the database
    ::GetBookingKindrelRequest request;
    ::GetBookingKindrelResponse response;
    status = stub.GetBookingKindrel(&context, request, &response);
  } else if (o.method == "get") {
    ::GetBookingKindrelRequest request;
    request.set_booking_id(IdOf(kBookingPrefix, kFirstReadBooking + static_cast<long>(rng() % (o.bookings - 100))));
    ::GetBookingKindrelResponse response;
    status = stub.GetBookingKindrel(&context, request, &response);
  } else if (o.method == "journeys") {
    ::DriverJourneysRequest request;
    SetFeature(request.mutable_departure(), kLat, kLon, "bench departure");
    request.mutable_departure_date()->set_seconds(kDeparture);
    ::DriverJourneysResponse response;
    status = stub.DriverJourneys(&context, request, &response);
  } else {
    ::CreateBookingKindrelRequest request;
    auto* b = request.mutable_booking();
    b->set_id(RandomUuid(rng));
    b->set_passengerid(IdOf(kPassengerPrefix, 1 + static_cast<long>(rng() % o.passengers)));
    b->set_driverid(IdOf(kDriverPrefix, 1 + static_cast<long>(rng() % o.drivers)));
    b->set_status(::WAITING_DRIVER_CONFIRMATION);
    SetFeature(b->mutable_departure_address(), 45.52, 4.81, "1 place de la Gare");
    SetFeature(b->mutable_destination_address(), 45.76, 4.84, "2 rue de la Republique");
    b->mutable_pickup_date()->set_seconds(kDeparture);
    ::CreateBookingKindrelResponse response;
    status = stub.CreateBookingKindrel(&context, request, &response);
  }
  if (!status.ok() && failure.empty()) failure = status.error_message();
  return status.ok();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (o.method != "get" && o.method != "journeys" && o.method != "create" && o.method != "refused") {
    std::fprintf(stderr, "unknown method %s (get, journeys, create, refused)\n", o.method.c_str());
    return 2;
  }
  std::vector<std::unique_ptr<KindrelService::Stub>> stubs;
  const int channels = (o.concurrency + kCallersPerChannel - 1) / kCallersPerChannel;
  for (int i = 0; i < channels; ++i) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own per channel
    args.SetInt("kindrel.bench.channel", i);
    auto channel = grpc::CreateCustomChannel(o.target, grpc::InsecureChannelCredentials(), args);
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
      std::fprintf(stderr, "cannot connect to %s\n", o.target.c_str());
      return 1;
    }
    stubs.push_back(KindrelService::NewStub(channel));
  }

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(o.duration));
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(o.concurrency));
  std::atomic<long> errors{0};
  std::mutex failure_mu;
  std::string first_failure;
  std::vector<std::thread> callers;
  // Seeded afresh on every run: creations must never repeat a booking ID of an earlier run.
  std::random_device entropy;
  for (int c = 0; c < o.concurrency; ++c) {
    const uint64_t seed = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    callers.emplace_back([&, c, seed] {
      std::mt19937_64 rng(seed);
      auto& stub = *stubs[static_cast<size_t>(c / kCallersPerChannel)];
      auto& mine = latencies[static_cast<size_t>(c)];
      std::string failure;
      while (std::chrono::steady_clock::now() < end) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = Call(stub, o, rng, failure);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) ++errors;
        mine.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      }
      if (!failure.empty()) {
        std::lock_guard lock(failure_mu);
        if (first_failure.empty()) first_failure = failure;
      }
    });
  }
  for (auto& t : callers) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) {
    if (all.empty()) return 0.0;
    return all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))] / 1000.0;
  };
  if (!first_failure.empty()) std::fprintf(stderr, "first failure: %s\n", first_failure.c_str());
  std::printf("rps=%.1f p50_ms=%.3f p99_ms=%.3f calls=%zu errors=%ld\n", static_cast<double>(all.size()) / elapsed,
              percentile(0.50), percentile(0.99), all.size(), errors.load());
  std::fflush(stdout);
  return 0;
}
