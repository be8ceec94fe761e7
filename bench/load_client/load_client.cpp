// Drives KindrelService with many calls in flight for a fixed time and prints one line:
//   rps=<calls per second> p50_ms=<median latency> p99_ms=<99th percentile> calls=<n> errors=<n>
//
//   kindrel_bench_grpc --target HOST:PORT --method get|journeys|create|refused [--concurrency C]
//                      [--duration S] [--bookings B] [--passengers P] [--drivers D] [--threads T]
//
// C calls are in flight at all times, 8 on each channel (one HTTP/2 connection each), made on the
// asynchronous API: T threads (default: one per channel, at most one per core this process may run
// on) each wait on a completion queue of their own and start the next call of a slot as soon as
// its last one has ended. A thread per call in flight, blocked in its call, would cost the client
// more CPU per call than the server spends on it. The identifiers are those
// the benchmark's data set is loaded with (bench/scripts/seed.sql): booking, passenger and driver
// number i has the ID IdOf(prefix, i). "refused" reads a booking with no ID, which the service refuses
// before it reaches the database: the door's own cost, every call counted as an error.

#include <google/protobuf/stubs/logging.h>
#include <grpcpp/grpcpp.h>
#include <sched.h>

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
  int threads = 0;  // 0: one per channel, at most one per core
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
  get("--threads", o.threads);
  o.concurrency = std::max(1, o.concurrency);
  return o;
}

void SetFeature(::Feature* f, double lat, double lon, const char* address) {
  f->set_lat(lat);
  f->set_long_(lon);
  f->set_address(address);
}

// One call in flight: its context, its answer and when it started. A slot makes one call after another.
struct Slot {
  KindrelService::Stub* stub = nullptr;
  std::unique_ptr<grpc::ClientContext> context;
  grpc::Status status;
  std::chrono::steady_clock::time_point started;
  ::GetBookingKindrelResponse get;
  ::DriverJourneysResponse journeys;
  ::CreateBookingKindrelResponse create;
  std::unique_ptr<grpc::ClientAsyncResponseReader<::GetBookingKindrelResponse>> get_reader;
  std::unique_ptr<grpc::ClientAsyncResponseReader<::DriverJourneysResponse>> journeys_reader;
  std::unique_ptr<grpc::ClientAsyncResponseReader<::CreateBookingKindrelResponse>> create_reader;
};

// Starts the slot's next call of the chosen method; it ends on cq with the slot as its tag.
void Start(Slot& s, grpc::CompletionQueue& cq, const Options& o, std::mt19937_64& rng) {
  s.context = std::make_unique<grpc::ClientContext>();
  s.context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  // A connection being re-established is waited for instead of failing the call at once.
  s.context->set_wait_for_ready(true);
  s.started = std::chrono::steady_clock::now();
  if (o.method == "refused" || o.method == "get") {
    ::GetBookingKindrelRequest request;  // no booking ID: refused by the service before the database
    if (o.method == "get")
      request.set_booking_id(IdOf(kBookingPrefix, kFirstReadBooking + static_cast<long>(rng() % (o.bookings - 100))));
    s.get_reader = s.stub->PrepareAsyncGetBookingKindrel(s.context.get(), request, &cq);
    s.get_reader->StartCall();
    s.get_reader->Finish(&s.get, &s.status, &s);
  } else if (o.method == "journeys") {
    ::DriverJourneysRequest request;
    SetFeature(request.mutable_departure(), kLat, kLon, "bench departure");
    request.mutable_departure_date()->set_seconds(kDeparture);
    s.journeys_reader = s.stub->PrepareAsyncDriverJourneys(s.context.get(), request, &cq);
    s.journeys_reader->StartCall();
    s.journeys_reader->Finish(&s.journeys, &s.status, &s);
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
    s.create_reader = s.stub->PrepareAsyncCreateBookingKindrel(s.context.get(), request, &cq);
    s.create_reader->StartCall();
    s.create_reader->Finish(&s.create, &s.status, &s);
  }
}

int AllowedCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  // Against bench/run's echo server an answer is the request's own bytes, which protobuf reads as
  // the answer type with a line for every text field that no longer holds text: no line at all.
  google::protobuf::SetLogHandler(nullptr);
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
  const int threads = std::max(1, std::min(channels, o.threads > 0 ? o.threads : AllowedCores()));

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(o.duration));
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(threads));
  std::vector<Slot> slots(static_cast<size_t>(o.concurrency));
  for (int c = 0; c < o.concurrency; ++c)
    slots[static_cast<size_t>(c)].stub = stubs[static_cast<size_t>(c / kCallersPerChannel)].get();
  std::atomic<long> errors{0};
  std::mutex failure_mu;
  std::string first_failure;
  std::vector<std::thread> pollers;
  // Seeded afresh on every run: creations must never repeat a booking ID of an earlier run.
  std::random_device entropy;
  for (int t = 0; t < threads; ++t) {
    const uint64_t seed = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    pollers.emplace_back([&, t, seed] {
      std::mt19937_64 rng(seed);
      grpc::CompletionQueue cq;
      auto& mine = latencies[static_cast<size_t>(t)];
      std::string failure;
      long in_flight = 0, failed = 0;
      // The slots of the channels this thread serves: channel k goes to thread k % threads.
      for (int c = 0; c < o.concurrency; ++c) {
        if ((c / kCallersPerChannel) % threads != t) continue;
        Start(slots[static_cast<size_t>(c)], cq, o, rng);
        ++in_flight;
      }
      void* tag = nullptr;
      bool ok = false;
      while (in_flight > 0 && cq.Next(&tag, &ok)) {
        auto& s = *static_cast<Slot*>(tag);
        const auto now = std::chrono::steady_clock::now();
        mine.push_back(
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - s.started).count()));
        if (!s.status.ok()) {
          ++failed;
          if (failure.empty()) failure = s.status.error_message();
        }
        if (now < end) Start(s, cq, o, rng);
        else --in_flight;
      }
      cq.Shutdown();
      while (cq.Next(&tag, &ok)) {
      }
      errors += failed;
      if (!failure.empty()) {
        std::lock_guard lock(failure_mu);
        if (first_failure.empty()) first_failure = failure;
      }
    });
  }
  for (auto& t : pollers) t.join();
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
