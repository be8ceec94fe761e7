#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <grpcpp/support/server_interceptor.h>

#include "servers/grpc/server/acceptor.hpp"

namespace kindrel::grpc_server {

inline constexpr std::string_view kRequestIdMetadata = "x-request-id";
inline constexpr std::string_view kTraceparentMetadata = "traceparent";

// The name of a status code as the gRPC documentation spells it ("OK", "UNKNOWN", ...).
std::string_view StatusCodeName(int code);

// Whether a method path ("/Service/Method") names a method that a service declares: one of the
// program's own schema files, the health checking service or server reflection.
bool DeclaredMethod(std::string_view path);

// Makes, for every call, an interceptor that gives the call a request ID (the client's
// "x-request-id" or "traceparent" metadata when usable, else a new one; sent back as "x-request-id"
// initial metadata), then writes its access-log line and counts it in the metrics once its status
// is sent. Calls to undeclared methods are counted under one route label, "unknown", and their
// access lines are summarised once they flood.
// A connection handed over by the door's own listener that goes past `rates` is shut down.
std::unique_ptr<::grpc::experimental::ServerInterceptorFactoryInterface> NewAccessInterceptorFactory(
    CallRates rates = {});

}  // namespace kindrel::grpc_server
