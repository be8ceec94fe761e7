/*
 * Picks a routing client by its configured name and gives it back as a shared pointer to const, or
 * an error value for a name it does not know; building the client contacts no server.
 */
#include "routing-service/routing/routing.hpp"

#include <memory>
#include <string>

#include "routing-service/valhalla/valhalla.hpp"

namespace kindrel::routing {

inline constexpr std::string_view kValhallaType = "valhalla";
inline constexpr std::string_view kNotSupportedSuffix = " routing service not supported";

Result<std::shared_ptr<const RoutingService>> NewRoutingService(const std::string& service_type,
                                                                const std::string& base_url, http::Limits limits) {
  // The match is exact and case-sensitive: "Valhalla" is refused as well.
  if (service_type != kValhallaType)
    return Fail(Error::InvalidArgument(service_type + std::string(kNotSupportedSuffix)));
  return std::make_shared<const valhalla::ValhallaRouting>(base_url, limits);
}

}  // namespace kindrel::routing
