#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/feature.hpp"
#include "support/error.hpp"

namespace kindrel::utils {

inline constexpr std::string_view kRoutingServiceError = "routing service error";
inline constexpr std::string_view kRoutingResponseDecodingError = "routing response decoding error";

// Great-circle distance in kilometres between two points given in degrees.
double Haversine(double lat1, double lon1, double lat2, double lon2);

// {"costing":"auto","locations":[{"lat":..,"lon":..},{"lat":..,"lon":..}]}; "" when a coordinate is not finite.
std::string createJSONROUTERequest(double lat1, double lon1, double lat2, double lon2);

// Duration in whole seconds of the route from `from` to `to`, asked of the routing server at `base_url`
// ("route?json=" is appended directly). Errors: "routing service error", "routing response decoding error".
Result<int64_t> RouteDuration(std::string_view base_url, const internal::Feature& from, const internal::Feature& to);

// The same, reading "routing.valhalla.base_url" from the configuration read afresh on every call.
Result<int64_t> CalculateDurationBetweenFeatures(const internal::Feature& from, const internal::Feature& to);

}  // namespace kindrel::utils
