#include "handler/handler.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "config/setting_values.hpp"
#include "handler/record_checks.hpp"

namespace kindrel::handler {
namespace {

inline constexpr std::string_view kMaxSlotsKey = "services.max_slots_per_driver";

size_t MaxSlots(const config::Config& cfg) {
  return static_cast<size_t>(config::CountOr(cfg, kMaxSlotsKey, kDefaultMaxSlotsPerDriver));
}

}  // namespace

HandlerSettings ReadHandlerSettings(const config::Config& cfg) { return {.max_slots_per_driver = MaxSlots(cfg)}; }

KindrelServiceHandler::KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<const routing::RoutingService> routing,
                                             std::shared_ptr<const storage::Storage> storage,
                                             const HandlerSettings& settings)
    : Config(std::move(config)),
      Routing(std::move(routing)),
      Storage(std::move(storage)),
      max_slots_per_driver_(settings.max_slots_per_driver) {}

KindrelServiceHandler::KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<const routing::RoutingService> routing,
                                             std::shared_ptr<const storage::Storage> storage)
    : KindrelServiceHandler(config, std::move(routing), std::move(storage), ReadHandlerSettings(*config)) {}

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage) {
  return std::make_shared<const KindrelServiceHandler>(std::move(config), std::move(routing), std::move(storage));
}

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage, const HandlerSettings& settings) {
  return std::make_shared<const KindrelServiceHandler>(std::move(config), std::move(routing), std::move(storage),
                                                       settings);
}

}  // namespace kindrel::handler
