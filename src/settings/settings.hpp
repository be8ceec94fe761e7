#pragma once

#include <string>

#include "admin/settings.hpp"
#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "servers/grpc/server/server.hpp"
#include "storage/settings.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"

namespace kindrel::settings {

// The whole configuration as the service uses it, read once at start; each module receives its
// part. Only the routing server's base URL is read again later, on every booking.
struct Settings {
  std::string name;
  admin::OpsSettings ops;
  std::string routing_type;
  std::string routing_base_url;
  http::Limits routing_limits;
  storage::StorageSettings storage;
  handler::HandlerSettings handler;
  bool grpc_enabled = false;
  bool rest_enabled = false;
  // Read only for a door that is on; an error names the TLS file at fault and is reported when the
  // door would start.
  Result<grpc_server::DoorSettings> grpc = grpc_server::DoorSettings{};
  Result<rest::DoorSettings> rest = rest::DoorSettings{};
};

// The first unusable operations setting is an error; the doors' own failures stay in their members.
Result<Settings> ReadSettings(const config::Config& cfg);

}  // namespace kindrel::settings
