#include "handler/handler.hpp"

#include <utility>

namespace kindrel::handler {

KindrelServiceHandler::KindrelServiceHandler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<const routing::RoutingService> routing,
                                             std::shared_ptr<const storage::Storage> storage)
    : Config(std::move(config)), Routing(std::move(routing)), Storage(std::move(storage)) {}

std::shared_ptr<const KindrelServiceHandler> NewKindrelServiceHandler(
    std::shared_ptr<const config::Config> config, std::shared_ptr<const routing::RoutingService> routing,
    std::shared_ptr<const storage::Storage> storage) {
  return std::make_shared<const KindrelServiceHandler>(std::move(config), std::move(routing), std::move(storage));
}

}  // namespace kindrel::handler
