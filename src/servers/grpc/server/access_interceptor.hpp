#pragma once

#include <memory>
#include <string_view>

#include <grpcpp/support/server_interceptor.h>

namespace kindrel::grpc_server {

inline constexpr std::string_view kRequestIdMetadata = "x-request-id";
inline constexpr std::string_view kTraceparentMetadata = "traceparent";

// The name of a status code as the gRPC documentation spells it ("OK", "UNKNOWN", ...).
std::string_view StatusCodeName(int code);

// Makes, for every call, an interceptor that gives the call a request ID (the client's
// "x-request-id" or "traceparent" metadata when usable, else a new one; sent back as "x-request-id"
// initial metadata), then writes its access-log line and counts it in the metrics once its status
// is sent.
std::unique_ptr<::grpc::experimental::ServerInterceptorFactoryInterface> NewAccessInterceptorFactory();

}  // namespace kindrel::grpc_server
