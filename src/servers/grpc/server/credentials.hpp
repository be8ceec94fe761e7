#pragma once

#include <memory>
#include <optional>

#include <grpcpp/security/server_credentials.h>

#include "support/tls.hpp"

namespace kindrel::grpc_server {

// TLS with the identity's certificate and key when there is one (clients are not asked for a
// certificate); plain TCP otherwise.
std::shared_ptr<::grpc::ServerCredentials> ServerCredentials(const std::optional<tls::Identity>& identity);

}  // namespace kindrel::grpc_server
