#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "config/config.hpp"
#include "handler/handler.hpp"
#include "support/error.hpp"
#include "support/error_queue.hpp"

namespace kindrel::grpc_server {

// The listen address of the configuration: services.grpc.ip, a colon, services.grpc.port.
std::string ListenAddress(const config::Config& config);

// The door's own keys start with it; its TLS files are <door>.tls.certificate_file and
// <door>.tls.private_key_file.
inline constexpr std::string_view kDoorKey = "services.grpc";
inline constexpr std::string_view kTlsUnusable = "Could not use the gRPC TLS certificate and key";
inline constexpr std::string_view kMaxThreadsKey = "services.grpc.max_threads";
inline constexpr std::string_view kMaxConcurrentStreamsKey = "services.grpc.max_concurrent_streams";

// What one server may take: calls past the threads wait for one or are refused RESOURCE_EXHAUSTED.
struct GrpcLimits {
  int max_threads = 256;           // the runtime's threads, its pollers included
  int max_concurrent_streams = 100;  // calls at once on one client connection
};

// The runtime keeps a few threads of its own for polling: with fewer it could serve no call at all.
inline constexpr int kLeastThreads = 4;

// The limits of the configuration over the defaults (a value that does not read keeps its default;
// max_threads is at least kLeastThreads).
GrpcLimits ReadGrpcLimits(const config::Config& config);

// A running gRPC server: one service, the standard health checking service (SERVING once started,
// then as SetServing says) and server reflection, on plain TCP or TLS; every call goes through the
// access log.
class GrpcServer {
 public:
  // Listens on `address` ("ip:port"; an empty ip listens on every interface, port 0 on a free port).
  // Plain TCP unless `credentials` say otherwise.
  static Result<std::unique_ptr<GrpcServer>> Start(const std::string& address,
                                                   std::unique_ptr<::grpc::Service> service,
                                                   const GrpcLimits& limits = {},
                                                   std::shared_ptr<::grpc::ServerCredentials> credentials = nullptr,
                                                   std::vector<std::unique_ptr<::grpc::Service>> more_services = {});
  ~GrpcServer();
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  int Port() const { return port_; }
  // What the health checking service answers, for the server as a whole and for KindrelService.
  void SetServing(bool serving);
  // Blocks until the server has stopped serving.
  void Wait();
  // Stops serving; calls still running are cancelled after a short grace.
  void Shutdown();
  // The graceful stop: the listener closes and new calls are refused at once; calls still running
  // may finish until `deadline`, when they are cancelled. Returns once no call runs. Serving that
  // ends this way is no failure.
  void Drain(std::chrono::system_clock::time_point deadline);
  bool Draining() const { return draining_; }

 private:
  GrpcServer() = default;

  std::unique_ptr<::grpc::Service> service_;
  std::vector<std::unique_ptr<::grpc::Service>> more_services_;  // served beside it (the events)
  std::unique_ptr<::grpc::Server> server_;
  int port_ = 0;
  std::atomic<bool> draining_{false};
};

// Waits while `server` serves; once it stops, unless it was drained, writes "gRPC service ended" on
// standard output and puts the error on the queue (waiting until it is taken).
void Serve(ErrorQueue& errors, GrpcServer& server);

// Everything the door takes from the configuration, read once at start: its address, its limits and,
// when the door has a certificate and key, its TLS credentials. An error names the TLS file at fault.
struct DoorSettings {
  std::string address;
  GrpcLimits limits;
  std::shared_ptr<::grpc::ServerCredentials> credentials;  // TLS when the door has a certificate and key
};
Result<DoorSettings> ReadDoorSettings(const config::Config& config);

// Starts KindrelService over the handler with the settings. A listener that cannot be opened ends
// the process through a fatal log event.
std::unique_ptr<GrpcServer> StartConfigured(const DoorSettings& settings,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler);
// The same, reading the settings from the configuration; unusable TLS files end the process too.
std::unique_ptr<GrpcServer> StartConfigured(const config::Config& config,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler);

// Serves KindrelService over the handler at the configured address until serving stops. A listener
// that cannot be opened ends the process through a fatal log event.
void Run(ErrorQueue& errors, std::shared_ptr<const config::Config> config,
         std::shared_ptr<const handler::KindrelServiceHandler> handler);

// Keeps the gRPC library's own log lines off standard error.
void SilenceGrpcLogging();

}  // namespace kindrel::grpc_server
