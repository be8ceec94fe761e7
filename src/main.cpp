// The service's entry: reads the configuration, opens the storage, builds the routing client and the
// handler, starts each enabled front door and the admin listener, and serves until SIGTERM or SIGINT
// asks it to stop (or a front door fails). It stops the way it started, in order: readiness turns
// off, the listeners close, the requests in flight finish within the drain deadline, then the pool
// closes.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_server.hpp"
#include "admin/readiness.hpp"
#include "admin/settings.hpp"
#include "admin/stop_signals.hpp"
#include "events/delivery.hpp"
#include "config/command_line.hpp"
#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "logging/access_log.hpp"
#include "logging/logger.hpp"
#include "logging/repeated_errors.hpp"
#include "routing-service/routing/routing.hpp"
#include "servers/grpc/server/server.hpp"
#include "settings/settings.hpp"
#include "storage/storage.hpp"
#include "support/descriptor_limit.hpp"
#include "support/error_queue.hpp"
#include "support/quiet_trim.hpp"
#include "kindrel_version.hpp"

namespace {

constexpr const char* kCouldNotInitiateStorage = "Could not initiate the storage service";
constexpr const char* kCouldNotInitiateRouting = "Could not initiate the routing service";
constexpr const char* kTerminating = "Terminating";
constexpr const char* kNoFrontDoor =
    "No front door is enabled: set services.grpc.enable or services.kindrel-api.enable to true";
constexpr const char* kUnusableSettings = "Could not read the settings";
constexpr const char* kCouldNotStartAdmin = "Could not start the admin listener";
constexpr const char* kRunningAdmin = "Running admin listener";
constexpr const char* kStoppedAtOnce = "Stopped at once by a second stop signal";
constexpr const char* kDrainDeadlinePassed = "Stopped at the drain deadline with requests still running";
// Past the drain deadline, the calls that were cancelled get this long to unwind.
constexpr std::chrono::seconds kUnwindGrace{2};

using namespace kindrel;

// Serves until a stop signal, then drains; gives the signal's name. Everything built here is gone
// (the pool closed) when it returns.
std::string_view ServeUntilStopped(std::shared_ptr<const config::Config> cfg, const settings::Settings& settings) {
  const admin::OpsSettings& ops = settings.ops;
  const bool grpc_enabled = settings.grpc_enabled;
  const bool rest_enabled = settings.rest_enabled;

  logging::Info("Running " + settings.name);

  auto opened = storage::NewStorage(settings.storage);
  if (!opened) logging::Fatal(kCouldNotInitiateStorage, opened.error().message());
  std::shared_ptr<const storage::Storage> storage = *opened;

  auto routing = routing::NewRoutingService(settings.routing_type, settings.routing_base_url, settings.routing_limits);
  if (!routing) logging::Fatal(kCouldNotInitiateRouting, routing.error().message());

  // The handler keeps the configuration only to read the routing server's base URL afresh per booking.
  auto handler = handler::NewKindrelServiceHandler(cfg, *routing, storage, settings.handler);

  if (!grpc_enabled && !rest_enabled) logging::Fatal(kNoFrontDoor);

  // The events of the operators with a webhook are sent to it, until the process stops.
  auto event_delivery = events::StartDelivery(*cfg, storage);

  // Outlives the thread that waits on it, to the end of the process.
  ErrorQueue& errors = *new ErrorQueue();
  std::thread([&errors] {
    Error stopped = errors.Receive();
    logging::Fatal(kTerminating, stopped.message());
  }).detach();

  std::unique_ptr<grpc_server::GrpcServer> grpc;
  std::thread grpc_serving;
  if (grpc_enabled) {
    logging::Info("Running gRPC server");
    if (!settings.grpc) logging::Fatal(grpc_server::kTlsUnusable, settings.grpc.error().message());
    grpc = grpc_server::StartConfigured(*settings.grpc, handler);
    grpc_serving = std::thread([&errors, &grpc] { grpc_server::Serve(errors, *grpc); });
  }
  std::atomic<bool> draining{false};
  std::unique_ptr<rest::HttpServer> rest;
  std::thread rest_serving;
  if (rest_enabled) {
    logging::Info("Running Interoperability REST API");
    if (!settings.rest) logging::PlainFatal(settings.rest.error().message());
    rest = rest::Start(*settings.rest, handler, storage);
    rest_serving = std::thread([&rest, &draining] {
      Error failure = rest->Wait();
      if (!draining) logging::PlainFatal(failure.message());
    });
  }

  admin::Readiness readiness([storage] { return storage->Ping(); }, ops.readiness_timeout, ops.readiness_interval,
                             [&grpc](bool ready) {
                               if (grpc) grpc->SetServing(ready);
                             });
  std::unique_ptr<admin::AdminServer> admin_listener;
  if (!ops.admin_address.empty()) {
    auto listening = admin::AdminServer::Listen(ops.admin_address, readiness);
    if (!listening) logging::Fatal(kCouldNotStartAdmin, listening.error().message());
    admin_listener = std::move(*listening);
    logging::Info(kRunningAdmin);
  }

  // What a load made the allocator hold goes back to the system once the service is quiet.
  QuietTrim quiet_trim;

  const std::string_view signal = admin::WaitForStopSignal();
  std::thread([] {
    admin::WaitForStopSignal();
    logging::Fatal(kStoppedAtOnce);
  }).detach();
  std::thread([limit = ops.drain_timeout + kUnwindGrace] {
    std::this_thread::sleep_for(limit);
    logging::Fatal(kDrainDeadlinePassed);
  }).detach();

  draining = true;
  readiness.BeginDrain();
  // Both doors drain at once; a gRPC call past the deadline is cancelled, and if its handler still
  // runs, the time limit above ends the process.
  std::atomic<bool> rest_drained{true};
  std::thread rest_drain([&rest, &rest_drained, deadline = std::chrono::steady_clock::now() + ops.drain_timeout] {
    if (rest) rest_drained = rest->Drain(deadline);
  });
  if (grpc) grpc->Drain(std::chrono::system_clock::now() + ops.drain_timeout);
  rest_drain.join();
  if (!rest_drained) logging::Fatal(kDrainDeadlinePassed);
  if (grpc_serving.joinable()) grpc_serving.join();
  if (rest_serving.joinable()) rest_serving.join();
  if (admin_listener) admin_listener->Stop();
  return signal;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<const char*> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto line = config::ParseCommandLine(args);
  if (!line) {
    std::fprintf(stderr, "kindrel: %s\n%s", line.error().message().c_str(), config::kUsage.data());
    return 2;
  }
  if (line->help || line->version) {
    if (line->help) std::fputs(config::kUsage.data(), stdout);
    else std::printf("kindrel %s\n", kVersion);
    std::fflush(stdout);
    return 0;
  }
  if (line->config_file) config::SetStartupLocation(*line->config_file);

  BoundAllocator();
  // Before any thread starts, so that every thread inherits the mask and only the entry hears them.
  admin::BlockStopSignals();
  // A peer that hangs up must not end the process; writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  support::RaiseOpenFileLimit();
  grpc_server::SilenceGrpcLogging();

  auto read = config::ReadConfigAt(config::StartupLocation());
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message().c_str());
    return 2;
  }
  // Every setting is read here, once; each module receives its part.
  auto settings = settings::ReadSettings(**read);
  if (!settings) logging::Fatal(kUnusableSettings, settings.error().message());
  logging::SetLevel(settings->ops.log_level);
  logging::SetAccessFormat(settings->ops.access_format);
  logging::LimitRepeatedErrors(settings->ops.repeated_lines);

  const std::string_view signal = ServeUntilStopped(*read, *settings);
  logging::Info("Stopped on " + std::string(signal));
  return 0;
}
