#include "servers/grpc/server/server.hpp"

#include "events/grpc_events.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/server_posix.h>

#include "config/setting_values.hpp"
#include "config/tls_settings.hpp"
#include "logging/logger.hpp"
#include "servers/grpc/server/acceptor.hpp"
#include "servers/grpc/server/access_interceptor.hpp"
#include "servers/grpc/server/credentials.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/runtime_threads.hpp"
#include "servers/grpc/server/services.hpp"
#include "servers/grpc/server/token_guard.hpp"
#include "support/usable_cores.hpp"

namespace kindrel::grpc_server {

namespace {

// Calls still running when the server stops get this long before they are cancelled.
constexpr std::chrono::seconds kShutdownGrace{1};

void DropGrpcLogLine(gpr_log_func_args*) {}

// Threads that stay polling for calls once a load has passed: one per core, within the limits.
int IdlePollers(const GrpcLimits& limits) {
  const int cores = support::UsableCores();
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

// A request message of the largest size is read only once all of it has come: a client sending two
// at once is never cut off.
uint64_t BytesWithoutProgress(const GrpcLimits& limits) {
  if (limits.max_bytes_without_progress == 0) return 0;
  const uint64_t two_messages = 2 * static_cast<uint64_t>(limits.max_receive_message_bytes) +
                                2 * static_cast<uint64_t>(limits.max_metadata_bytes);
  return std::max(limits.max_bytes_without_progress, two_messages);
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
  // The runtime takes its byte sizes as int.
  constexpr uint64_t kMostInt = std::numeric_limits<int>::max();
  auto bytes = [&](std::string_view key, int fallback) {
    return static_cast<int>(
        std::min<uint64_t>(config::CountOr(config, key, static_cast<uint64_t>(fallback)), kMostInt));
  };
  limits.max_memory_bytes = config::CountOr(config, kMaxMemoryKey, limits.max_memory_bytes);
  limits.max_metadata_bytes = bytes(kMaxMetadataKey, limits.max_metadata_bytes);
  limits.max_receive_message_bytes = bytes(kMaxReceiveMessageKey, limits.max_receive_message_bytes);
  limits.max_send_message_bytes = bytes(kMaxSendMessageKey, limits.max_send_message_bytes);
  // Durations go to the runtime as int milliseconds: at most 24 days.
  constexpr std::chrono::milliseconds kMostDuration{kMostInt};
  auto seconds = [&](std::string_view key, std::chrono::milliseconds fallback) {
    return std::min(config::SecondsOr(config, key, fallback), kMostDuration);
  };
  limits.max_connection_idle = seconds(kMaxConnectionIdleKey, limits.max_connection_idle);
  limits.max_connection_age = seconds(kMaxConnectionAgeKey, limits.max_connection_age);
  limits.max_connection_age_grace = seconds(kMaxConnectionAgeGraceKey, limits.max_connection_age_grace);
  limits.handshake_timeout = seconds(kHandshakeTimeoutKey, limits.handshake_timeout);
  limits.max_connections = config::CountOr(config, kMaxConnectionsKey, limits.max_connections);
  limits.max_connections_per_peer = config::CountOr(config, kMaxConnectionsPerPeerKey, limits.max_connections_per_peer);
  limits.max_calls_per_connection_per_second =
      config::CountOr(config, kMaxCallsPerConnectionKey, limits.max_calls_per_connection_per_second);
  limits.max_aborted_calls_per_connection_per_second =
      config::CountOr(config, kMaxAbortedCallsPerConnectionKey, limits.max_aborted_calls_per_connection_per_second);
  limits.max_bytes_without_progress =
      config::CountOr(config, kMaxBytesWithoutProgressKey, limits.max_bytes_without_progress);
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
  // The memory of all connections' buffers is bounded too: past the budget the runtime reads less
  // and refuses new calls rather than growing.
  ::grpc::ResourceQuota quota("kindrel-grpc");
  quota.SetMaxThreads(limits.max_threads);
  quota.Resize(limits.max_memory_bytes);
  builder.SetResourceQuota(quota);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, limits.max_metadata_bytes);
  builder.SetMaxReceiveMessageSize(limits.max_receive_message_bytes);
  builder.SetMaxSendMessageSize(limits.max_send_message_bytes);
  auto ms = [](std::chrono::milliseconds d) { return static_cast<int>(d.count()); };
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, ms(limits.max_connection_idle));
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, ms(limits.max_connection_age));
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, ms(limits.max_connection_age_grace));
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, ms(limits.handshake_timeout));
  // A thread that has served a call goes back to polling unless this many already poll, when it
  // ends; one finding no poller left behind it starts another. The runtime's default of two pollers
  // makes a thread come and go for every few calls under load; one poller per core keeps that rare.
  builder.SetSyncServerOption(::grpc::ServerBuilder::MAX_POLLERS, IdlePollers(limits));
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, limits.max_concurrent_streams);
  // On plain TCP the door listens itself: it caps connections, times their preface and recovers
  // from running out of descriptors, which the runtime's listener does not. The runtime cannot be
  // handed a socket for TLS: there its own listener serves.
  const bool own_listener = !credentials;
  if (!own_listener) builder.AddListeningPort(RuntimeAddress(address), credentials, &started->port_);
  builder.RegisterService(started->service_.get());
  started->more_services_ = std::move(more_services);
  for (auto& more : started->more_services_) builder.RegisterService(more.get());
  std::vector<std::unique_ptr<::grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(
      NewAccessInterceptorFactory({.most_calls = limits.max_calls_per_connection_per_second,
                                   .most_aborted = limits.max_aborted_calls_per_connection_per_second}));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  started->server_ = builder.BuildAndStart();
  if (!started->server_) return Fail(Error::Internal(std::string(kListenFailed) + address));
  if (own_listener) {
    ::grpc::Server* server = started->server_.get();
    auto acceptor = Acceptor::Open(address,
                                   {.max_connections = limits.max_connections,
                                    .max_connections_per_peer = limits.max_connections_per_peer,
                                    .preface_timeout = limits.handshake_timeout,
                                    .memory_budget_bytes = limits.max_memory_bytes,
                                    .most_bytes_without_progress = BytesWithoutProgress(limits)},
                                   [server](int fd) { ::grpc::AddInsecureChannelFromFd(server, fd); });
    if (!acceptor) {
      started->server_->Shutdown(std::chrono::system_clock::now());
      started->server_->Wait();
      return Fail(Error::Internal(std::string(kListenFailed) + address));
    }
    started->acceptor_ = std::move(*acceptor);
    started->port_ = started->acceptor_->Port();
  }
  if (started->port_ == 0) return Fail(Error::Internal(std::string(kListenFailed) + address));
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
  if (acceptor_) acceptor_->Close();
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
}

void GrpcServer::Drain(std::chrono::system_clock::time_point deadline) {
  draining_ = true;
  if (acceptor_) acceptor_->Close();
  if (server_) server_->Shutdown(deadline);
}

void Serve(ErrorQueue& errors, GrpcServer& server) {
  server.Wait();
  if (server.Draining()) return;
  logging::StdoutLine(kServiceEnded);
  errors.Send(Error::Internal(std::string(kServingStopped)));
}

namespace {

// The PEM certificates of the authorities that sign client certificates ("" when none is set).
Result<std::string> ReadClientCa(const config::Config& config, bool tls) {
  const std::string path = config.GetString(kClientCaKey);
  if (path.empty()) return std::string();
  if (!tls) return Fail(Error::InvalidArgument(std::string(kClientCaKey) + std::string(kClientCaWithoutTls)));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return Fail(Error::InvalidArgument(std::string(kClientCaUnreadable) + path));
  return text.str();
}

}  // namespace

Result<DoorSettings> ReadDoorSettings(const config::Config& config) {
  auto identity = tls::LoadIdentity(config::TlsFilesOf(config, kDoorKey));
  if (!identity) return std::unexpected(identity.error());
  auto client_ca = ReadClientCa(config, identity->has_value());
  if (!client_ca) return std::unexpected(client_ca.error());
  return DoorSettings{.address = ListenAddress(config),
                      .limits = ReadGrpcLimits(config),
                      // Plain TCP goes through the door's own listener: no credentials.
                      .credentials = identity->has_value() ? ServerCredentials(*identity, *client_ca) : nullptr,
                      .token = config.GetString(kTokenKey)};
}

std::unique_ptr<GrpcServer> StartConfigured(const DoorSettings& settings,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler) {
  auto impl = NewKindrelServiceServer(handler);
  // The events of the changes that concern the operator's own applications, beside KindrelService.
  auto events_impl =
      std::make_unique<events::EventsServiceImpl>(handler ? events::EventStore::Of(handler->Storage) : nullptr);
  std::unique_ptr<::grpc::Service> service;
  std::vector<std::unique_ptr<::grpc::Service>> more;
  if (settings.token.empty()) {
    service = std::move(impl);
    more.push_back(std::move(events_impl));
  } else {
    service = GuardedByToken(std::move(impl), settings.token);
    more.push_back(GuardedByToken(std::move(events_impl), settings.token));
  }
  auto server =
      GrpcServer::Start(settings.address, std::move(service), settings.limits, settings.credentials, std::move(more));
  if (!server) logging::Fatal("", server.error().message());
  return std::move(*server);
}

}  // namespace kindrel::grpc_server
