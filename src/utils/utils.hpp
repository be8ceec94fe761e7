#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "internal/feature.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"

namespace kindrel::utils {

inline constexpr std::string_view kRoutingServiceError = "routing service error";
inline constexpr std::string_view kRoutingResponseDecodingError = "routing response decoding error";
// The lines of a route request that failed: the server could not be asked, or its answer held no
// duration (the booking then stores the duration 0).
inline constexpr std::string_view kRouteRequestFailed = "The routing server could not be asked for a duration";
inline constexpr std::string_view kRouteAnswerUnreadable = "The routing server's answer holds no duration";

// Great-circle distance in kilometres between two points given in degrees.
double Haversine(double lat1, double lon1, double lat2, double lon2);

// {"costing":"auto","locations":[{"lat":..,"lon":..},{"lat":..,"lon":..}]}; "" when a coordinate is not finite.
std::string createJSONROUTERequest(double lat1, double lon1, double lat2, double lon2);

// Duration in whole seconds of the route from `from` to `to`, asked of the routing server at `base_url`
// ("route?json=" is appended directly) within `limits`; a negative or non-finite time gives 0. Errors:
// "routing service error" (an answer over the size limit included), "routing response decoding error".
Result<int64_t> RouteDuration(std::string_view base_url, const http::Limits& limits, const internal::Feature& from,
                              const internal::Feature& to);
// The same with the base URL under "routing.valhalla.base_url" and the limits of `cfg`.
Result<int64_t> RouteDuration(const config::Config& cfg, const internal::Feature& from, const internal::Feature& to);

// The same, reading "routing.valhalla.base_url" from the configuration read afresh on every call.
Result<int64_t> CalculateDurationBetweenFeatures(const internal::Feature& from, const internal::Feature& to);

}  // namespace kindrel::utils
