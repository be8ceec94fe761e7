#include <cstdint>

#include "handler/handler.hpp"
#include "utils/utils.hpp"

namespace kindrel::handler {

// Reads the base URL and the exchange limits of the configuration held since start-up at every call.
Result<int64_t> KindrelServiceHandler::CalculateDurationBetweenFeatures(const internal::Feature& from,
                                                                        const internal::Feature& to) const {
  return utils::RouteDuration(*Config, from, to);
}

}  // namespace kindrel::handler
