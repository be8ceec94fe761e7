#pragma once

// The answers of the demo routing server: a stand-in for a real routing server that gives every trip
// the great-circle distance between its points, driven at a speed that grows with that distance
// (slow across town, faster between towns). Good enough to show plausible durations on a machine
// without road data; not a route planner: it knows no roads.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::demo_routing {

// The average speed over the straight line, detours and stops included, for a leg of `km`:
//   open_road_kmh - (open_road_kmh - town_kmh) * exp(-km / growth_km)
// It starts at town_kmh for a short hop and nears open_road_kmh on long trips. With the defaults:
// 4.2 km across town about 29 km/h (8 3/4 min), 93 km between two towns about 75 km/h (1 h 15),
// 660 km across a country about 95 km/h (just under 7 h).
struct Speed {
  double town_kmh = 25.0;
  double open_road_kmh = 95.0;
  double growth_km = 76.0;

  double KmhFor(double km) const;
  // One speed for every distance (--speed KMH).
  static Speed Fixed(double kmh) { return Speed{kmh, kmh, 1.0}; }
};

// Latitude first, then longitude, in decimal degrees.
using LatLon = std::array<double, 2>;

struct Leg {
  double kilometres = 0;
  double seconds = 0;
};

// One leg per pair of consecutive points; at least two points are needed.
// Each leg at the speed of its own distance.
Result<std::vector<Leg>> PlanLegs(const std::vector<LatLon>& points, const Speed& speed);

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Answers one HTTP request: "GET /route?json={...}" (the JSON route request, its JSON raw or
// percent-encoded) with {"trip":{"summary":{"length":km,"time":s},"legs":[...]}}, and "GET /route"
// whose body is a protobuf route request (Content-Type application/x-protobuf) with the protobuf
// directions. Anything else gets a 4xx answer with {"error":"..."}.
Answer AnswerRequest(std::string_view method, std::string_view target, std::string_view content_type,
                     std::string_view body, const Speed& speed = Speed{});

}  // namespace kindrel::demo_routing
