#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/http_client.hpp"

namespace kindrel::routing {

// A point of the routing module: longitude first, then latitude (x, y).
using Point = std::array<double, 2>;

struct RouteSummary {
  std::string Polyline;  // precision 5, the points of all legs in order
};

struct RouteLeg {
  double Distance = 0;                   // kilometres
  std::chrono::nanoseconds Duration{0};  // whole seconds
  std::string Polyline;                  // precision 5
};

struct Route {
  RouteSummary Summary;
  std::vector<RouteLeg> Legs;
};

class RoutingService {
 public:
  virtual ~RoutingService() = default;
  virtual Result<routing::Route> Route(const std::vector<Point>& points) const = 0;
};

// "valhalla" gives a client of the server at `base_url` whose exchanges keep within `limits`;
// anything else "%s routing service not supported".
Result<std::shared_ptr<const RoutingService>> NewRoutingService(const std::string& service_type,
                                                                const std::string& base_url, http::Limits limits = {});

}  // namespace kindrel::routing
