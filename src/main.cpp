// The service's entry: reads the configuration, opens the storage, builds the routing client and the
// handler, starts each enabled front door on a thread of its own and waits until one reports that it
// stopped.

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "config/command_line.hpp"
#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "logging/logger.hpp"
#include "routing-service/routing/routing.hpp"
#include "routing-service/routing/settings.hpp"
#include "servers/grpc/server/server.hpp"
#include "storage/storage.hpp"
#include "support/error_queue.hpp"
#include "kindrel_version.hpp"

namespace {

constexpr const char* kCouldNotInitiateStorage = "Could not initiate the storage service";
constexpr const char* kCouldNotInitiateRouting = "Could not initiate the routing service";
constexpr const char* kTerminating = "Terminating";
constexpr const char* kNoFrontDoor =
    "No front door is enabled: set services.grpc.enable or services.kindrel-api.enable to true";

}  // namespace

int main(int argc, char** argv) {
  using namespace kindrel;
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

  // A peer that hangs up must not end the process; writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  grpc_server::SilenceGrpcLogging();

  auto read = config::ReadConfigAt(config::StartupLocation());
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message().c_str());
    return 2;
  }
  std::shared_ptr<const config::Config> cfg = *read;

  const std::string name = cfg->GetString("name");
  const std::string routing_type = cfg->GetString("routing.type");
  const std::string base_url = cfg->GetString("routing.valhalla.base_url");
  const bool grpc_enabled = cfg->GetBool("services.grpc.enable");
  const bool rest_enabled = cfg->GetBool("services.kindrel-api.enable");

  logging::Info("Running " + name);

  auto storage = storage::NewStorage(cfg);
  if (!storage) logging::Fatal(kCouldNotInitiateStorage, storage.error().message());

  auto routing = routing::NewRoutingService(routing_type, base_url, routing::ReadExchangeLimits(*cfg));
  if (!routing) logging::Fatal(kCouldNotInitiateRouting, routing.error().message());

  auto handler = handler::NewKindrelServiceHandler(cfg, *routing, *storage);

  if (!grpc_enabled && !rest_enabled) logging::Fatal(kNoFrontDoor);

  ErrorQueue errors;
  if (grpc_enabled) {
    logging::Info("Running gRPC server");
    std::thread([&errors, cfg, handler] { grpc_server::Run(errors, cfg, handler); }).detach();
  }
  if (rest_enabled) {
    logging::Info("Running Interoperability REST API");
    auto store = *storage;
    std::thread([cfg, handler, store] { rest::Run(cfg, handler, store); }).detach();
  }

  Error stopped = errors.Receive();
  logging::Fatal(kTerminating, stopped.message());
}
