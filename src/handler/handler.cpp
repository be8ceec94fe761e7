/*
 * Turns the configuration into the handler's limits and builds the handler around them.
 * ReadHandlerSettings runs first, and its result is copied into the handler, so a limit stays as
 * it was read for as long as the handler lives. The configuration, the routing service and the
 * storage are held by shared pointers, which keep them alive as long as the handler needs them.
 */
#include "handler/handler.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "config/setting_values.hpp"
#include "handler/record_checks.hpp"

namespace kindrel::handler {
namespace {

inline constexpr std::string_view kMaxSlotsKey = "services.max_slots_per_driver";
inline constexpr std::string_view kMaxRadiusKey = "services.max_radius_km";
inline constexpr std::string_view kMaxJourneysKey = "services.max_journeys_per_search";
inline constexpr std::string_view kMaxDriversPerOperatorKey = "services.max_drivers_per_operator";

size_t MaxSlots(const config::Config& cfg) {
  return static_cast<size_t>(config::CountOr(cfg, kMaxSlotsKey, kDefaultMaxSlotsPerDriver));
}

}  // namespace

HandlerSettings ReadHandlerSettings(const config::Config& cfg) {
  HandlerSettings settings;
  settings.max_slots_per_driver = MaxSlots(cfg);
  // Bounded while still unsigned, so the cast cannot overflow: a configured 3000000000 becomes
  // 2147483647.
  settings.max_radius_km = static_cast<int64_t>(std::min<uint64_t>(
      config::CountOr(cfg, kMaxRadiusKey, static_cast<uint64_t>(settings.max_radius_km)), INT32_MAX));
  settings.max_journeys_per_search = config::CountOr(cfg, kMaxJourneysKey, settings.max_journeys_per_search);
  settings.max_drivers_per_operator = config::ReadCount(cfg, kMaxDriversPerOperatorKey, 0, 0);
  return settings;
}

// The slot limit is held twice: MaxSlotsPerDriver() answers from max_slots_per_driver_, Settings()
// from settings_. Both are filled from the same argument here and must stay equal.
KindrelServiceHandler::KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<const routing::RoutingService> routing,
                                             std::shared_ptr<const storage::Storage> storage,
                                             const HandlerSettings& settings)
    : Config(std::move(config)),
      Routing(std::move(routing)),
      Storage(std::move(storage)),
      max_slots_per_driver_(settings.max_slots_per_driver),
      settings_(settings) {}

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage, const HandlerSettings& settings) {
  return std::make_shared<const KindrelServiceHandler>(std::move(config), std::move(routing), std::move(storage),
                                                       settings);
}

}  // namespace kindrel::handler
