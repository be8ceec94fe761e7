#pragma once

// The answers of the demo routing server: a stand-in for a real routing server that gives every trip
// the great-circle distance between its points, driven at one fixed speed. Good enough to show
// plausible durations on a machine without road data; not a route planner.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::demo_routing {

// Town driving, detours included, averages about this over the straight line.
inline constexpr double kDefaultSpeedKmh = 30.0;

// Latitude first, then longitude, in decimal degrees.
using LatLon = std::array<double, 2>;

struct Leg {
  double kilometres = 0;
  double seconds = 0;
};

// One leg per pair of consecutive points; at least two points are needed.
Result<std::vector<Leg>> PlanLegs(const std::vector<LatLon>& points, double speed_kmh);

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
                     std::string_view body, double speed_kmh = kDefaultSpeedKmh);

}  // namespace kindrel::demo_routing
