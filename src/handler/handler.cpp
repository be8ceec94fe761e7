#include "handler/handler.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "handler/record_checks.hpp"

namespace kindrel::handler {
namespace {

inline constexpr std::string_view kMaxSlotsKey = "services.max_slots_per_driver";

// Anything but a positive decimal number keeps the default.
size_t MaxSlots(const config::Config& cfg) {
  const std::string text = cfg.GetString(kMaxSlotsKey);
  size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0)
    return kDefaultMaxSlotsPerDriver;
  return value;
}

}  // namespace

KindrelServiceHandler::KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<const routing::RoutingService> routing,
                                             std::shared_ptr<const storage::Storage> storage)
    : Config(std::move(config)),
      Routing(std::move(routing)),
      Storage(std::move(storage)),
      max_slots_per_driver_(MaxSlots(*Config)) {}

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage) {
  return std::make_shared<const KindrelServiceHandler>(std::move(config), std::move(routing), std::move(storage));
}

}  // namespace kindrel::handler
