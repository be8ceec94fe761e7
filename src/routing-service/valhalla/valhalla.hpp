#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "routing-service/routing/routing.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "valhalla_api.pb.h"

namespace kindrel::valhalla {

inline constexpr std::string_view kRoutePath = "route";
inline constexpr std::string_view kProtobufContentType = "application/x-protobuf";
inline constexpr std::string_view kRequestErrorLog = "pb request to valhalla error";
inline constexpr std::string_view kNoRoutes = "no routes returned by valhalla";
inline constexpr std::string_view kSerializeError = "cannot serialize the request to valhalla";
inline constexpr std::string_view kParseError = "cannot parse the answer of valhalla as a protobuf Api message";

// Leg shapes arrive at this precision; every polyline handed back is at polylines::kEncodePrecision.
inline constexpr int kShapePrecision = 6;

// The routing client of a server speaking the protobuf API. Holds its base URL and the bounds of
// its exchanges.
class ValhallaRouting : public routing::RoutingService {
 public:
  // Used as a prefix with no separator added: it ends with "/".
  explicit ValhallaRouting(std::string base_url, http::Limits limits = {})
      : BaseURL(std::move(base_url)), limits_(limits) {}

  // The first route through the points (longitude first) in order: each leg's distance, duration and
  // shape, and the shape of all legs joined (the junction points repeated).
  Result<routing::Route> Route(const std::vector<routing::Point>& points) const override;

  const std::string BaseURL;

 private:
  // One exchange: the serialized request as the body of a GET to BaseURL + path; the status is not
  // examined, the body is read as an Api message.
  Result<::valhalla::Api> protocolBufferRequest(const ::valhalla::Api& request, std::string_view path) const;

  const http::Limits limits_;
};

}  // namespace kindrel::valhalla
