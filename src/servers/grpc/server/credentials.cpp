/*
 * Builds the server credentials for a gRPC listening port from an optional TLS identity and an
 * optional bundle of client certificate authorities.
 */
#include "servers/grpc/server/credentials.hpp"

#include <grpcpp/security/server_credentials.h>

namespace kindrel::grpc_server {

std::shared_ptr<::grpc::ServerCredentials> ServerCredentials(const std::optional<tls::Identity>& identity,
                                                             const std::string& client_ca_pem) {
  // Without an identity client_ca_pem is ignored: there is no TLS handshake in which a client
  // could present a certificate.
  if (!identity) return ::grpc::InsecureServerCredentials();
  ::grpc::SslServerCredentialsOptions options(client_ca_pem.empty()
                                                  ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                                  : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = client_ca_pem;
  options.pem_key_cert_pairs.push_back({identity->private_key_pem, identity->certificate_chain_pem});
  return ::grpc::SslServerCredentials(options);
}

}  // namespace kindrel::grpc_server
