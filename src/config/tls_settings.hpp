#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "support/tls.hpp"

namespace kindrel::config {

// The TLS files of the door whose keys start with `door` ("services.grpc", "services.kindrel-api"):
// `<door>.tls.certificate_file` and `<door>.tls.private_key_file`. Neither set: the door is plain.
tls::Files TlsFilesOf(const Config& cfg, std::string_view door);

}  // namespace kindrel::config
