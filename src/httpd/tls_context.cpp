/*
 * Loads a PEM certificate chain and private key from memory into a TLS server context, turning the
 * first failure into an internal error that carries the library's message.
 */
#include "httpd/tls_context.hpp"

#include <boost/asio/buffer.hpp>

namespace kindrel::httpd {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> NewTlsContext(const tls::Identity& identity) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
  // Each step runs only while ec is clear, since a later call that succeeds would reset it.
  if (!ec) context->use_certificate_chain(boost::asio::buffer(identity.certificate_chain_pem), ec);
  if (!ec) context->use_private_key(boost::asio::buffer(identity.private_key_pem), ssl::context::pem, ec);
  if (ec) return Fail(Error::Internal(std::string(kTlsContextFailed) + ec.message()));
  return context;
}

}  // namespace kindrel::httpd
