/*
 * Turns a list of points into a protobuf request, exchanges it with the routing server over HTTP
 * and converts the first route of the answer. Route drives this: RouteRequest builds the message,
 * protocolBufferRequest does the exchange, then each leg's shape is decoded and encoded again at
 * the coarser output precision. Failures travel back as error values, and a call changes nothing
 * in the client.
 */
#include "routing-service/valhalla/valhalla.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "logging/logger.hpp"
#include "routing-service/encoding/polylines/polylines.hpp"
#include "support/http_client.hpp"

namespace kindrel::valhalla {
namespace {

::valhalla::Api RouteRequest(const std::vector<routing::Point>& points) {
  ::valhalla::Api api;
  ::valhalla::Options* options = api.mutable_options();
  options->set_action(::valhalla::Options::route);
  options->set_costing_type(::valhalla::Costing::auto_);
  // Asks for the answer in protobuf too, which protocolBufferRequest relies on when it parses the
  // body.
  options->set_format(::valhalla::Options::pbf);
  for (const routing::Point& point : points) {
    ::valhalla::LatLng* ll = options->add_locations()->mutable_ll();
    // The order flips here: the point {2.35, 48.85} becomes lat 48.85, lng 2.35.
    ll->set_lat(point[1]);
    ll->set_lng(point[0]);
  }
  return api;
}

// Whole seconds, fraction cut off. No trip takes a negative time, and one that is not a finite
// number tells nothing: both count as 0. A time beyond what the duration can hold is held at the
// edge of the range rather than overflowing.
std::chrono::nanoseconds WholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::chrono::nanoseconds{0};
  constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  const double limit = static_cast<double>(kMaxSeconds.count());
  const double truncated = std::trunc(seconds);
  // Compared before the cast, since converting a double beyond the integer's range is undefined.
  // With 64-bit nanoseconds the limit is 9223372036 s; 90.7 passes and becomes 90 s.
  if (truncated >= limit) return kMaxSeconds;
  return std::chrono::seconds{static_cast<int64_t>(truncated)};
}

}  // namespace

Result<routing::Route> ValhallaRouting::Route(const std::vector<routing::Point>& points) const {
  auto answer = protocolBufferRequest(RouteRequest(points), kRoutePath);
  if (!answer) {
    logging::Error(kRequestErrorLog, answer.error().message());
    return std::unexpected(answer.error());
  }
  if (!answer->has_directions() || answer->directions().routes_size() == 0)
    return Fail(Error::Internal(std::string(kNoRoutes)));

  routing::Route route;
  std::vector<polylines::Point> all_points;
  for (const ::valhalla::DirectionsLeg& leg : answer->directions().routes(0).legs()) {
    const std::vector<polylines::Point> leg_points = polylines::Decode(leg.shape(), kShapePrecision);
    // Legs are joined as points, not as encoded text: a polyline stores each point as a difference
    // from the one before, so an appended second text would be read from the wrong origin.
    all_points.insert(all_points.end(), leg_points.begin(), leg_points.end());
    route.Legs.push_back(routing::RouteLeg{
        .Distance = static_cast<double>(leg.summary().length()),
        .Duration = WholeSeconds(leg.summary().time()),
        .Polyline = polylines::Encode(leg_points),
    });
  }
  route.Summary.Polyline = polylines::Encode(all_points);
  return route;
}

Result<::valhalla::Api> ValhallaRouting::protocolBufferRequest(const ::valhalla::Api& request,
                                                               std::string_view path) const {
  std::string body;
  if (!request.SerializeToString(&body)) return Fail(Error::Internal(std::string(kSerializeError)));

  http::Request exchange;
  exchange.url = BaseURL + std::string(path);
  exchange.body = std::move(body);
  exchange.content_type = std::string(kProtobufContentType);
  exchange.limits = limits_;
  auto response = http::Get(exchange);
  if (!response) return std::unexpected(response.error());

  ::valhalla::Api answer;
  // Declared outside the block so that the silencer is gone, and library logging back, before the
  // result is acted on.
  bool parsed = false;
  {
    // The library would describe a malformed answer on standard error; the error value says it instead.
    google::protobuf::LogSilencer silence_library_log;
    // An empty body parses as a message with nothing set; Route then reports that no routes came.
    parsed = answer.ParseFromString(response->body);
  }
  if (!parsed) return Fail(Error::Internal(std::string(kParseError)));
  return answer;
}

}  // namespace kindrel::valhalla
