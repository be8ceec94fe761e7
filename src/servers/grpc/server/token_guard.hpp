#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "kindrel-api.grpc.pb.h"
#include "kindrel-events.grpc.pb.h"

namespace kindrel::grpc_server {

inline constexpr std::string_view kTokenKey = "services.grpc.token";
inline constexpr std::string_view kAuthorizationMetadata = "authorization";
inline constexpr std::string_view kTokenRefused = "a valid bearer token is required";

// Whether the call's "authorization" metadata is "Bearer " followed by `token` (compared in time
// that does not depend on where they differ).
bool CarriesToken(const ::grpc::ServerContext& context, std::string_view token);

// KindrelService behind a bearer token: a call without it is answered UNAUTHENTICATED before the
// service's own method runs. The token is never written anywhere.
std::unique_ptr<::grpc::Service> GuardedByToken(std::unique_ptr<::KindrelService::Service> service, std::string token);
// The same for the events service beside it.
std::unique_ptr<::grpc::Service> GuardedByToken(std::unique_ptr<::KindrelEventsService::Service> service,
                                                std::string token);

}  // namespace kindrel::grpc_server
