/*
 * Builds a door's two TLS keys, such as "services.grpc.tls.certificate_file", and reads both; an
 * unset one comes back empty.
 */
#include "config/tls_settings.hpp"

namespace kindrel::config {

tls::Files TlsFilesOf(const Config& cfg, std::string_view door) {
  const std::string prefix = std::string(door) + ".tls.";
  return tls::Files{cfg.GetString(prefix + "certificate_file"), cfg.GetString(prefix + "private_key_file")};
}

}  // namespace kindrel::config
