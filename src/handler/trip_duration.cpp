#include <cstdint>

#include "handler/handler.hpp"
#include "utils/utils.hpp"

namespace kindrel::handler {

inline constexpr std::string_view kRoutingBaseUrlKey = "routing.valhalla.base_url";

// Reads the base URL of the configuration held since start-up at every call.
Result<int64_t> KindrelServiceHandler::CalculateDurationBetweenFeatures(const internal::Feature& from,
                                                                        const internal::Feature& to) const {
  return utils::RouteDuration(Config->GetString(kRoutingBaseUrlKey), from, to);
}

}  // namespace kindrel::handler
