#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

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
inline constexpr std::string_view kMaxThreadsKey = "services.grpc.max_threads";
inline constexpr std::string_view kMaxConcurrentStreamsKey = "services.grpc.max_concurrent_streams";

inline constexpr std::string_view kMaxMemoryKey = "services.grpc.max_memory_bytes";
inline constexpr std::string_view kMaxMetadataKey = "services.grpc.max_metadata_bytes";
inline constexpr std::string_view kMaxReceiveMessageKey = "services.grpc.max_receive_message_bytes";
inline constexpr std::string_view kMaxSendMessageKey = "services.grpc.max_send_message_bytes";
inline constexpr std::string_view kMaxConnectionIdleKey = "services.grpc.max_connection_idle";
inline constexpr std::string_view kMaxConnectionAgeKey = "services.grpc.max_connection_age";
inline constexpr std::string_view kMaxConnectionAgeGraceKey = "services.grpc.max_connection_age_grace";
inline constexpr std::string_view kHandshakeTimeoutKey = "services.grpc.handshake_timeout";
inline constexpr std::string_view kMaxConnectionsKey = "services.grpc.max_connections";
inline constexpr std::string_view kMaxConnectionsPerPeerKey = "services.grpc.max_connections_per_peer";
inline constexpr std::string_view kMaxCallsPerConnectionKey = "services.grpc.max_calls_per_connection_per_second";
inline constexpr std::string_view kMaxAbortedCallsPerConnectionKey =
    "services.grpc.max_aborted_calls_per_connection_per_second";
inline constexpr std::string_view kMaxBytesWithoutProgressKey = "services.grpc.max_bytes_without_progress";

// What one server may take: calls past the threads wait for one or are refused RESOURCE_EXHAUSTED.
struct GrpcLimits {
  int max_threads = 256;                        // the runtime's threads, its pollers included
  int max_concurrent_streams = 100;             // calls at once on one client connection
  size_t max_memory_bytes = size_t{256} << 20;  // the runtime's memory quota (buffers of all connections)
  int max_metadata_bytes = 16384;               // a call's header fields together
  int max_receive_message_bytes = 4 << 20;      // one request message
  int max_send_message_bytes = 64 << 20;        // one answer message
  std::chrono::milliseconds max_connection_idle{std::chrono::minutes(5)};        // no call: GOAWAY
  std::chrono::milliseconds max_connection_age{std::chrono::minutes(30)};        // GOAWAY, whatever it does
  std::chrono::milliseconds max_connection_age_grace{std::chrono::seconds(30)};  // calls then still running
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};         // preface (and TLS handshake)
  size_t max_connections = 4096;                                                 // plain TCP: open connections in all
  size_t max_connections_per_peer = 1024;                // plain TCP: open connections from one address
  uint64_t max_calls_per_connection_per_second = 20000;  // plain TCP: past it the connection is closed
  // plain TCP: calls cancelled by the client or refused for want of threads; past it, closed too
  uint64_t max_aborted_calls_per_connection_per_second = 200;
  // plain TCP: bytes a connection may send while none of its calls begins, reads a message or ends
  // (never less than two of the largest request messages)
  uint64_t max_bytes_without_progress = uint64_t{8} << 20;
};

// The runtime keeps a few threads of its own for polling: with fewer it could serve no call at all.
inline constexpr int kLeastThreads = 4;

// The limits of the configuration over the defaults (a value that does not read keeps its default;
// max_threads is at least kLeastThreads).
GrpcLimits ReadGrpcLimits(const config::Config& config);

// A running gRPC server: one service, the standard health checking service (SERVING once started,
// then as SetServing says) and server reflection, on plain TCP or TLS; every call goes through the
// access log.
class Acceptor;
class GrpcServer {
 public:
  // Listens on `address` ("ip:port"; an empty ip listens on every interface, port 0 on a free port).
  // Plain TCP unless `credentials` say otherwise.
  // On plain TCP the door's own listener (Acceptor) accepts connections and hands them over; with
  // TLS the runtime's listener does, with the runtime's handshake time-out.
  static Result<std::unique_ptr<GrpcServer>> Start(const std::string& address, std::unique_ptr<::grpc::Service> service,
                                                   const GrpcLimits& limits = {},
                                                   std::shared_ptr<::grpc::ServerCredentials> credentials = nullptr,
                                                   std::vector<std::unique_ptr<::grpc::Service>> more_services = {});
  ~GrpcServer();
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  int Port() const { return port_; }
  // The door's own listener, on plain TCP (nullptr with TLS, where the runtime listens itself).
  Acceptor* Listener() const { return acceptor_.get(); }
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
  std::unique_ptr<class Acceptor> acceptor_;  // plain TCP: the door's own listener
  int port_ = 0;
  std::atomic<bool> draining_{false};
};

// Waits while `server` serves; once it stops, unless it was drained, writes "gRPC service ended" on
// standard output and puts the error on the queue (waiting until it is taken).
void Serve(ErrorQueue& errors, GrpcServer& server);

// Everything the door takes from the configuration, read once at start: its address, its limits and,
// when the door has a certificate and key, its TLS credentials. An error names the TLS file at fault.
inline constexpr std::string_view kClientCaKey = "services.grpc.tls.client_ca_file";
inline constexpr std::string_view kClientCaWithoutTls = " is set but the gRPC door has no TLS certificate and key";
inline constexpr std::string_view kClientCaUnreadable = "TLS: no readable PEM certificate in ";
struct DoorSettings {
  std::string address;
  GrpcLimits limits;
  std::shared_ptr<::grpc::ServerCredentials> credentials;  // TLS when the door has a certificate and key, else null
  std::string token;  // when not empty, KindrelService answers only calls that carry it
};
Result<DoorSettings> ReadDoorSettings(const config::Config& config);

// Starts KindrelService over the handler with the settings. A listener that cannot be opened ends
// the process through a fatal log event.
std::unique_ptr<GrpcServer> StartConfigured(const DoorSettings& settings,
                                            std::shared_ptr<const handler::KindrelServiceHandler> handler);

// Keeps the gRPC library's own log lines off standard error.
void SilenceGrpcLogging();

}  // namespace kindrel::grpc_server
