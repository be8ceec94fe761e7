/*
 * Builds one Settings value by asking each module's reader for its part; a failure in the
 * operations settings, read first, ends the reading.
 */
#include "settings/settings.hpp"

#include "routing-service/routing/settings.hpp"

namespace kindrel::settings {

Result<Settings> ReadSettings(const config::Config& cfg) {
  auto ops = admin::ReadOpsSettings(cfg);
  if (!ops) return std::unexpected(ops.error());
  Settings settings{
      .name = cfg.GetString("name"),
      .ops = std::move(*ops),
      .routing_type = cfg.GetString("routing.type"),
      .routing_base_url = cfg.GetString("routing.valhalla.base_url"),
      .routing_limits = routing::ReadExchangeLimits(cfg),
      .storage = storage::ReadStorageSettings(cfg),
      .handler = handler::ReadHandlerSettings(cfg),
      .grpc_enabled = cfg.GetBool("services.grpc.enable"),
      .rest_enabled = cfg.GetBool("services.kindrel-api.enable"),
  };
  // The flag must be known first, hence the assignment after construction. A failed result is
  // stored, not returned, so ReadSettings still succeeds.
  if (settings.grpc_enabled) settings.grpc = grpc_server::ReadDoorSettings(cfg);
  if (settings.rest_enabled) settings.rest = rest::ReadDoorSettings(cfg);
  return settings;
}

}  // namespace kindrel::settings
