#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "support/error.hpp"
#include "support/tls.hpp"

namespace kindrel::httpd {

inline constexpr std::string_view kTlsContextFailed = "TLS: the certificate and key cannot be used: ";

// A server context with the identity's certificate chain and key, speaking TLS 1.2 and later only.
Result<std::shared_ptr<boost::asio::ssl::context>> NewTlsContext(const tls::Identity& identity);

}  // namespace kindrel::httpd
