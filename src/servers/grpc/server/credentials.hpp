#pragma once

#include <memory>
#include <optional>
#include <string>

#include <grpcpp/security/server_credentials.h>

#include "support/tls.hpp"

namespace kindrel::grpc_server {

// TLS with the identity's certificate and key when there is one, plain TCP otherwise. With
// `client_ca_pem`, every client must present a certificate signed by one of those authorities, so
// that nothing unauthenticated reaches HTTP/2; without it clients are not asked for one.
std::shared_ptr<::grpc::ServerCredentials> ServerCredentials(const std::optional<tls::Identity>& identity,
                                                             const std::string& client_ca_pem = "");

}  // namespace kindrel::grpc_server
