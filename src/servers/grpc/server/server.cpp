#include "servers/grpc/server/server.hpp"

#include "events/grpc_events.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>

#include "config/setting_values.hpp"
#include "config/tls_settings.hpp"
#include "logging/logger.hpp"
#include "servers/grpc/server/access_interceptor.hpp"
#include "servers/grpc/server/credentials.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/runtime_threads.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

// Calls still running when the server stops get this long before they are cancelled.
constexpr std::chrono::seconds kShutdownGrace{1};

void DropGrpcLogLine(gpr_log_func_args*) {}

// Threads that stay polling for calls once a load has passed: one per core, within the limits.
int IdlePollers(const GrpcLimits& limits) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min(std::max(cores, kLeastThreads), limits.max_threads));
}

// The runtime does not take an empty host for "every interface"; the wildcard does.
std::string RuntimeAddress(const std::string& address) {
  if (!address.empty() && address.front() == ':') return "[::]" + address;
  return address;
}

void PrepareRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    SilenceGrpcLogging();
    // The runtime's locks would otherwise record every lock order in a graph shared by all threads
    // (a debugging aid), which costs every call and serialises them on the graph's own lock.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    // Each call then wakes one thread fewer, and the runtime keeps no pool of threads that a load
    // grew and that hold their memory once it has passed.
    KeepRuntimeWorkInline();
    ::grpc::EnableDefaultHealthCheckService(true);
    ::grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  });
}

}  // namespace

void SilenceGrpcLogging() { gpr_set_log_function(DropGrpcLogLine); }

std::string ListenAddress(const config::Config& config) {
  return config.GetString("services.grpc.ip") + ":" + config.GetString("services.grpc.port");
}

GrpcLimits ReadGrpcLimits(const config::Config& config) {
  GrpcLimits limits;
  constexpr uint64_t kMostThreads = 1 << 16;
  limits.max_threads = static_cast<int>(
      std::clamp<uint64_t>(config::CountOr(config, kMaxThreadsKey, limits.max_threads), kLeastThreads, kMostThreads));
  limits.max_concurrent_streams = static_cast<int>(std::min<uint64_t>(
      config::CountOr(config, kMaxConcurrentStreamsKey, limits.max_concurrent_streams), kMostThreads));
  return limits;
}

Result<std::unique_ptr<GrpcServer>> GrpcServer::Start(const std::string& address,
                                                      std::unique_ptr<::grpc::Service> service,
                                                      const GrpcLimits& limits,
                                                      std::shared_ptr<::grpc::ServerCredentials> credentials,
                                                      std::vector<std::unique_ptr<::grpc::Service>> more_services) {
  PrepareRuntime();
  std::unique_ptr<GrpcServer> started(new GrpcServer());
  started->service_ = std::move(service);
  ::grpc::ServerBuilder builder;
  // The runtime would otherwise share a port already in use instead of failing to listen on it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // A bounded number of threads serve every call: past them, calls wait or are refused with
  // RESOURCE_EXHAUSTED, never given a thread each.
  ::grpc::ResourceQuota quota("kindrel-grpc");
  quota.SetMaxThreads(limits.max_threads);
  builder.SetResourceQuota(quota);
  // A thread that has served a call goes back to polling unless this many already poll, when it
  // ends; one finding no poller left behind it starts another. The runtime's default of two pollers
  // makes a thread come and go for every few calls under load; one poller per core keeps that rare.
  builder.SetSyncServerOption(::grpc::ServerBuilder::MAX_POLLERS, IdlePollers(limits));
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, limits.max_concurrent_streams);
  if (!credentials) credentials = ::grpc::InsecureServerCredentials();
  builder.AddListeningPort(RuntimeAddress(address), credentials, &started->port_);
  builder.RegisterService(started->service_.get());
  started->more_services_ = std::move(more_services);
  for (auto& more : started->more_services_) builder.RegisterService(more.get());
  std::vector<std::unique_ptr<::grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(NewAccessInterceptorFactory());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  started->server_ = builder.BuildAndStart();
  if (!started->server_ || started->port_ == 0) return Fail(std::string(kListenFailed) + address);
  started->SetServing(true);
  return started;
}

void GrpcServer::SetServing(bool serving) {
  auto* health = server_->GetHealthCheckService();
  if (health == nullptr) return;
  health->SetServingStatus(serving);
  health->SetServingStatus(::KindrelService::service_full_name(), serving);
}

GrpcServer::~GrpcServer() {
  Shutdown();
  Wait();
}

void GrpcServer::Wait() {
  if (server_) server_->Wait();
}

void GrpcServer::Shutdown() {
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
}

void GrpcServer::Drain(std::chrono::system_clock::time_point deadline) {
  draining_ = true;
  if (server_) server_->Shutdown(deadline);
}

void Serve(ErrorQueue& errors, GrpcServer& server) {
  server.Wait();
  if (server.Draining()) return;
  logging::StdoutLine(kServiceEnded);
  errors.Send(Error(std::string(kServingStopped)));
}

std::unique_ptr<GrpcServer> StartConfigured(const config::Config& config,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler) {
  auto settings = ReadDoorSettings(config);
  if (!settings) logging::Fatal(kTlsUnusable, settings.error().message());
  return StartConfigured(*settings, std::move(handler));
}

Result<DoorSettings> ReadDoorSettings(const config::Config& config) {
  auto identity = tls::LoadIdentity(config::TlsFilesOf(config, kDoorKey));
  if (!identity) return std::unexpected(identity.error());
  return DoorSettings{.address = ListenAddress(config),
                      .limits = ReadGrpcLimits(config),
                      .credentials = ServerCredentials(*identity)};
}

std::unique_ptr<GrpcServer> StartConfigured(const DoorSettings& settings,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler) {
  // The events of the changes that concern the operator's own applications, beside KindrelService.
  std::vector<std::unique_ptr<::grpc::Service>> more;
  more.push_back(std::make_unique<events::EventsServiceImpl>(handler ? events::EventStore::Of(handler->Storage)
                                                                     : nullptr));
  auto server = GrpcServer::Start(settings.address, NewKindrelServiceServer(std::move(handler)), settings.limits,
                                  settings.credentials, std::move(more));
  if (!server) logging::Fatal("", server.error().message());
  return std::move(*server);
}

void Run(ErrorQueue& errors, std::shared_ptr<const config::Config> config,
         std::shared_ptr<const handler::KindrelServiceHandler> handler) {
  auto server = StartConfigured(*config, std::move(handler));
  Serve(errors, *server);
}

}  // namespace kindrel::grpc_server
