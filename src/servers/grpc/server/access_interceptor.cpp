/*
 * Follows each gRPC call through the runtime's interception hooks and reports it to the access
 * log, the metrics and the call bounds of its connection. The factory makes one interceptor per
 * call, which gathers the request ID, the client's address and the bytes sent while the hooks
 * fire. The status hook then logs the call; if it never fired, the destructor does so from the
 * members already filled. The functions at the end check method paths against the linked schema
 * and turn status numbers into names, for the interceptor and for other callers.
 */
#include "servers/grpc/server/access_interceptor.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <google/protobuf/descriptor.h>
#include <grpcpp/server_context.h>

#include "logging/access_log.hpp"
#include "servers/grpc/server/acceptor.hpp"
#include "logging/request_id.hpp"
#include "metrics/metrics.hpp"

namespace kindrel::grpc_server {
namespace {

using ::grpc::experimental::InterceptionHookPoints;

// The index is the numeric gRPC code, so the order must not change: 0 is "OK", 5 is "NOT_FOUND",
// 16 is "UNAUTHENTICATED".
constexpr std::array<std::string_view, 17> kStatusCodeNames = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

// The runtime writes peers as "ipv4:127.0.0.1:5000" or "ipv6:[::1]:5000"; the access log keeps the
// address and port alone, as the REST door writes them.
std::string PeerAddress(const std::string& peer) {
  // A peer with neither prefix comes back unchanged, including an address that PeerOfConnection
  // has already resolved.
  for (std::string_view scheme : {"ipv4:", "ipv6:"})
    if (peer.starts_with(scheme)) return peer.substr(scheme.size());
  return peer;
}

std::optional<std::string_view> Metadata(const std::multimap<::grpc::string_ref, ::grpc::string_ref>& metadata,
                                         std::string_view key) {
  // The returned view points into the metadata's own storage, so it must not outlive the call's
  // context.
  auto it = metadata.find(::grpc::string_ref(key.data(), key.size()));
  if (it == metadata.end()) return std::nullopt;
  return std::string_view(it->second.data(), it->second.size());
}

// The health checking service is served by the runtime from code of its own, outside the
// descriptors of the program.
constexpr std::array<std::string_view, 2> kHealthMethods = {"/grpc.health.v1.Health/Check",
                                                            "/grpc.health.v1.Health/Watch"};

class AccessInterceptor final : public ::grpc::experimental::Interceptor {
 public:
  AccessInterceptor(::grpc::experimental::ServerRpcInfo* info, CallRates rates)
      : info_(info), method_(info->method()), started_(std::chrono::steady_clock::now()), rates_(rates) {}

  ~AccessInterceptor() override {
    // A call that ends without sending a status (its client went away) is still logged.
    if (!logged_) Log("CANCELLED");
  }

  void Intercept(::grpc::experimental::InterceptorBatchMethods* methods) override {
    // One batch can carry several hook points at once, so each is tested on its own rather than in
    // an else chain.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      // Must come before NoteProgress, which needs the runtime_peer_ filled here.
      ReadClient();
      NoteProgress(runtime_peer_);
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE)) NoteProgress(runtime_peer_);
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      ReadClient();
      // emplace adds an entry and replaces none, so an "x-request-id" the handler had set itself
      // would be sent as well.
      methods->GetSendInitialMetadata()->emplace(std::string(kRequestIdMetadata), request_id_);
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      // Adds up over a streamed answer: messages of 100 and 50 bytes give 150.
      if (const ::grpc::ByteBuffer* message = methods->GetSerializedSendMessage()) bytes_ += message->Length();
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      ReadClient();
      Log(StatusCodeName(methods->GetSendStatus().error_code()));
    }
    // The batch waits until this is called; without it the call would hang.
    methods->Proceed();
  }

 private:
  // The client's metadata and address, read once while the call's context is sure to be there.
  void ReadClient() {
    // A non-empty request_id_ marks the read as done, so the first hook that gets here does it and
    // later ones return at once.
    if (!request_id_.empty()) return;
    const auto* context = info_->server_context();
    const auto& metadata = context->client_metadata();
    request_id_ = logging::RequestId(Metadata(metadata, kRequestIdMetadata), Metadata(metadata, kTraceparentMetadata));
    runtime_peer_ = context->peer();
    client_ = PeerAddress(PeerOfConnection(runtime_peer_));
  }

  void Log(std::string_view status) {
    logged_ = true;
    // Uses the runtime's name for the peer, not client_, because connections are looked up by it.
    // A CANCELLED returned by the handler counts as aborted too.
    CountCall(runtime_peer_, status == "CANCELLED" || status == "RESOURCE_EXHAUSTED", rates_);
    // Still empty when the call ended before any hook had read the client.
    if (request_id_.empty()) request_id_ = logging::NewRequestId();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_);
    const std::string_view method = method_;
    const size_t slash = method.rfind('/');
    const std::string& client = client_;
    logging::AccessRecord record;
    record.door = metrics::kGrpcDoor;
    record.method = "gRPC";
    record.target = method;
    // "/pkg.Service/Run" gives the route "Run"; a path without a slash is kept whole.
    record.route = slash == std::string_view::npos ? method : method.substr(slash + 1);
    record.elapsed = elapsed;
    record.grpc_status = status;
    record.client = client;
    record.bytes = bytes_;
    record.request_id = request_id_;
    // An undeclared path is whatever text the client sent, so using it as a label would let
    // clients create metric series at will.
    if (DeclaredMethod(method)) {
      logging::Access(record);
      metrics::ObserveRequest(metrics::kGrpcDoor, method, status, elapsed);
    } else {
      logging::AccessOfUndeclared(record);
      metrics::ObserveRequest(metrics::kGrpcDoor, metrics::kUnknownRoute, status, elapsed);
    }
  }

  ::grpc::experimental::ServerRpcInfo* info_;
  // An owned copy, so the destructor can log without going back to info_.
  const std::string method_;
  const std::chrono::steady_clock::time_point started_;
  const CallRates rates_;
  std::string runtime_peer_;
  std::string request_id_;
  std::string client_;
  uint64_t bytes_ = 0;
  bool logged_ = false;
};

class AccessInterceptorFactory final : public ::grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit AccessInterceptorFactory(CallRates rates) : rates_(rates) {}
  ::grpc::experimental::Interceptor* CreateServerInterceptor(::grpc::experimental::ServerRpcInfo* info) override {
    // The runtime takes ownership of the raw pointer and deletes it when the call is over, which
    // runs the destructor's fallback logging.
    return new AccessInterceptor(info, rates_);
  }

 private:
  const CallRates rates_;
};

}  // namespace

bool DeclaredMethod(std::string_view path) {
  for (std::string_view health : kHealthMethods)
    if (path == health) return true;
  if (!path.starts_with('/')) return false;
  // The search starts after the leading slash: "/pkg.Service/Run" splits into "pkg.Service" and
  // "Run". "//Run" fails for its empty service, "/a/b/c" because the name "b/c" holds a slash.
  const size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos) return false;
  const std::string_view service = path.substr(1, slash - 1);
  const std::string_view name = path.substr(slash + 1);
  if (service.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
  // The generated pool knows the schema files linked into the program; an unknown service gives
  // null, which the next line tests before looking up the method.
  const auto* described = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(service));
  return described != nullptr && described->FindMethodByName(std::string(name)) != nullptr;
}

std::string_view StatusCodeName(int code) {
  if (code < 0 || static_cast<size_t>(code) >= kStatusCodeNames.size()) return "UNKNOWN";
  return kStatusCodeNames[static_cast<size_t>(code)];
}

std::unique_ptr<::grpc::experimental::ServerInterceptorFactoryInterface> NewAccessInterceptorFactory(CallRates rates) {
  return std::make_unique<AccessInterceptorFactory>(rates);
}

}  // namespace kindrel::grpc_server
