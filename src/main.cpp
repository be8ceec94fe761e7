// The service's entry: reads the configuration, opens the storage, builds the routing client and the
// handler, starts each enabled front door and the admin listener, and serves until SIGTERM, SIGINT or
// SIGQUIT asks it to stop (or a front door fails); SIGHUP reloads the operator table. It stops the
// way it started, in order: readiness turns off, the listeners close, the requests in flight finish
// within the drain deadline, then the pool closes.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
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
#include "support/resolver.hpp"
#include "kindrel_version.hpp"

namespace {

constexpr const char* kCouldNotInitiateStorage = "Could not initiate the storage service";
constexpr const char* kCouldNotInitiateRouting = "Could not initiate the routing service";
constexpr const char* kTerminating = "Terminating";
constexpr const char* kNoFrontDoor =
    "No front door is enabled: set services.grpc.enable or services.kindrel-api.enable to true";
constexpr const char* kUnusableSettings = "Could not read the settings";
// The exit status of every configuration fault.
constexpr int kConfigurationFault = 2;
constexpr const char* kCouldNotStartAdmin = "Could not start the admin listener";
constexpr const char* kRunningAdmin = "Running admin listener";
constexpr const char* kStoppedAtOnce = "Stopped at once by a second stop signal";
constexpr const char* kDrainDeadlinePassed = "Stopped at the drain deadline with requests still running";
constexpr const char* kNothingToReload = "SIGHUP: the REST door is off, there is no operator table to reload";
constexpr const char* kStopped = "stopped";
constexpr std::string_view kGrpcDoor = "gRPC door";
constexpr std::string_view kRestDoor = "REST door";
constexpr std::string_view kAdminListener = "Admin listener";
constexpr std::string_view kListeningOn = " listening on ";
constexpr std::string_view kTlsOn = " with TLS";
constexpr std::string_view kTlsOff = " without TLS";
// Past the drain deadline, the calls that were cancelled get this long to unwind.
constexpr std::chrono::seconds kUnwindGrace{2};

using namespace kindrel;

// A thread that carries its name (seen in top, ps -L, gdb and perf) from its first instruction.
template <class Body>
std::thread NamedThread(const char* name, Body body) {
  return std::thread([name, body = std::move(body)]() mutable {
    pthread_setname_np(pthread_self(), name);
    body();
  });
}

// The address a listener took: its configured host with the port it is bound to.
std::string BoundAddress(std::string_view configured, int port) {
  const size_t colon = configured.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? std::string_view() : configured.substr(0, colon);
  return std::string(host) + ":" + std::to_string(port);
}

void LogListening(std::string_view door, std::string_view configured, int port, bool tls) {
  std::string line(door);
  line.append(kListeningOn).append(BoundAddress(configured, port)).append(tls ? kTlsOn : kTlsOff);
  logging::Info(line);
}

// SIGHUP: the operator table is read afresh from the configuration file, so keys can be rotated
// without a restart; a table that cannot be taken leaves the one in force.
void ReloadOperators(const settings::Settings& settings) {
  if (!settings.rest_enabled) return logging::Info(kNothingToReload);
  auto reloaded = settings::ReloadOperatorTable(config::StartupLocation(), *settings.operators);
  if (!reloaded) return logging::Error(settings::kKeptOperators, reloaded.error().message());
  for (const std::string& warning : *reloaded) logging::Warn(warning);
  logging::Info(settings::kReloadedOperators);
}

// Serves until a stop signal, then drains; gives the signal's name. Everything built here is gone
// (the pool closed, every thread started here joined) when it returns.
std::string_view ServeUntilStopped(std::shared_ptr<const config::Config> cfg, const settings::Settings& settings) {
  const admin::OpsSettings& ops = settings.ops;
  const bool grpc_enabled = settings.grpc_enabled;
  const bool rest_enabled = settings.rest_enabled;

  logging::Info("Running " + settings.name);
  for (const std::string& warning : settings.warnings) logging::Warn(warning);

  http::SetMaxLookups(settings.max_name_lookups);
  auto opened = storage::NewStorage(settings.storage);
  if (!opened) logging::Fatal(kCouldNotInitiateStorage, opened.error().message());
  std::shared_ptr<const storage::Storage> storage = *opened;

  auto routing = routing::NewRoutingService(settings.routing_type, settings.routing_base_url, settings.routing_limits);
  if (!routing) logging::Fatal(kCouldNotInitiateRouting, routing.error().message());

  // The handler keeps the configuration only to read the routing server's base URL afresh per booking.
  auto handler = handler::NewKindrelServiceHandler(cfg, *routing, storage, settings.handler);

  if (!grpc_enabled && !rest_enabled) logging::Fatal(kNoFrontDoor);

  // The events of the operators with a webhook are sent to it, until the process stops.
  for (const std::string& refused : settings.refused_webhooks) logging::PlainLine(refused);
  auto event_delivery = events::StartDelivery(settings.events, settings.webhooks, storage);

  // A door that stops by itself reports here, which ends the process; the stop below ends the wait.
  ErrorQueue errors;
  std::atomic<bool> stopping{false};
  std::thread terminating = NamedThread("kindrel-errors", [&errors, &stopping] {
    Error stopped = errors.Receive();
    if (!stopping) logging::Fatal(kTerminating, stopped.message());
  });

  std::unique_ptr<kindrel::grpc_server::GrpcServer> grpc;
  std::thread grpc_serving;
  if (grpc_enabled) {
    logging::Info("Running gRPC server");
    grpc = kindrel::grpc_server::StartConfigured(*settings.grpc, handler);
    // The door's files were read whole with the settings: credentials exactly when TLS is on.
    const bool grpc_tls = settings.grpc->credentials != nullptr;
    LogListening(kGrpcDoor, settings.grpc->address, grpc->Port(), grpc_tls);
    grpc_serving = NamedThread("kindrel-grpc", [&errors, &grpc] { kindrel::grpc_server::Serve(errors, *grpc); });
  }
  std::atomic<bool> draining{false};
  std::unique_ptr<rest::HttpServer> rest;
  std::thread rest_serving;
  if (rest_enabled) {
    logging::Info("Running Interoperability REST API");
    rest = rest::Start(*settings.rest, handler, storage);
    LogListening(kRestDoor, settings.rest->address, rest->Port(), settings.rest->options.tls != nullptr);
    rest_serving = NamedThread("kindrel-rest", [&rest, &draining] {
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
    LogListening(kAdminListener, ops.admin_address, admin_listener->Port(), false);
  }

  // What a load made the allocator hold goes back to the system once the service is quiet.
  QuietTrim quiet_trim;

  const std::string_view signal = admin::WaitForStopSignal([&settings] { ReloadOperators(settings); });

  // While draining, a second stop signal ends the process at once, and so does the drain deadline.
  std::mutex drained_mu;
  std::condition_variable drained_cv;
  bool drained = false;
  std::thread second_signal = NamedThread("kindrel-signals", [&drained_mu, &drained] {
    admin::WaitForStopSignal();
    std::lock_guard lock(drained_mu);
    if (!drained) logging::Fatal(kStoppedAtOnce);
  });
  std::thread deadline = NamedThread("kindrel-timeout", [&, limit = ops.drain_timeout + kUnwindGrace] {
    std::unique_lock lock(drained_mu);
    if (!drained_cv.wait_for(lock, limit, [&] { return drained; })) logging::Fatal(kDrainDeadlinePassed);
  });

  draining = true;
  readiness.BeginDrain();
  // Both doors drain at once; a gRPC call past the deadline is cancelled, and if its handler still
  // runs, the time limit above ends the process.
  std::atomic<bool> rest_drained{true};
  std::thread rest_drain = NamedThread(
      "kindrel-drain", [&rest, &rest_drained, until = std::chrono::steady_clock::now() + ops.drain_timeout] {
        if (rest) rest_drained = rest->Drain(until);
      });
  if (grpc) grpc->Drain(std::chrono::system_clock::now() + ops.drain_timeout);
  rest_drain.join();
  if (!rest_drained) logging::Fatal(kDrainDeadlinePassed);
  if (grpc_serving.joinable()) grpc_serving.join();
  if (rest_serving.joinable()) rest_serving.join();
  if (admin_listener) admin_listener->Stop();
  // No name is looked up any more; a lookup still running is waited for.
  http::StopLookups();

  // The helpers' stop paths: the deadline is told, the signal waiter gets a signal of its own, the
  // error waiter a last report.
  {
    std::lock_guard lock(drained_mu);
    drained = true;
  }
  drained_cv.notify_all();
  deadline.join();
  pthread_kill(second_signal.native_handle(), SIGTERM);
  second_signal.join();
  stopping = true;
  errors.Send(Error::Internal(std::string(kStopped)));
  terminating.join();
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
  // Past a file size limit, a write fails instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  support::RaiseOpenFileLimit();
  kindrel::grpc_server::SilenceGrpcLogging();

  auto read = config::ReadConfigAt(config::StartupLocation());
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message().c_str());
    return 2;
  }
  // Every setting is read here, once, the files they name included; each module receives its part.
  // A fault of the configuration is reported before anything else is touched, with status 2, which
  // the unit does not restart: a restart cannot mend it.
  std::vector<std::string> unknown_keys;
  auto settings = settings::ReadSettings(**read, &unknown_keys);
  if (line->check_config) {
    if (!settings) {
      for (const std::string& warning : unknown_keys) std::fprintf(stderr, "kindrel: %s\n", warning.c_str());
      std::fprintf(stderr, "kindrel: %s\n", settings.error().message().c_str());
      return 2;
    }
    for (const std::string& warning : settings->warnings) std::fprintf(stderr, "kindrel: %s\n", warning.c_str());
    std::fputs(settings::DescribeEffective(*settings).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (!settings) {
    for (const std::string& warning : unknown_keys) logging::Warn(warning);
    logging::FatalWithStatus(kConfigurationFault, kUnusableSettings, settings.error().message());
  }
  logging::SetLevel(settings->ops.log_level);
  logging::SetAccessFormat(settings->ops.access_format);
  logging::LimitRepeatedErrors(settings->ops.repeated_lines);

  const std::string_view signal = ServeUntilStopped(*read, *settings);
  logging::Info("Stopped on " + std::string(signal));
  return 0;
}
