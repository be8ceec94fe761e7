/*
 * Turns one HTTP request, given as plain strings, into a status, content type and body without
 * touching the network. AnswerRequest checks path and method, then picks the protobuf or the JSON
 * branch by content type. Both branches read their points, pass them to PlanLegs for distances and
 * times, and write the legs in their own format. Bad input comes back as an error answer with a
 * JSON message, in the protobuf branch too. No state is kept between requests.
 */
#include "route_answer.hpp"

#include <cmath>
#include <optional>

#include <boost/json.hpp>

#include "routing-service/encoding/polylines/polylines.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "utils/utils.hpp"
#include "valhalla_api.pb.h"

namespace kindrel::demo_routing {
namespace {

constexpr std::string_view kRoutePath = "/route";
constexpr std::string_view kProtobufType = "application/x-protobuf";

Answer ErrorAnswer(int status, std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  auto text = std::move(w).Finish();
  return Answer{status, "application/json", text ? *text : std::string("{}")};
}

// Returns -1 for a character that is no hex digit, so callers must test the result before
// computing with it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The service sends its JSON unescaped; a hand-made request (curl, a browser) percent-encodes it.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape is decoded when two hex digits follow: "%7B" gives 7 * 16 + 11 = 123, which is
    // "{". A broken one such as "%zz", or a "%" too near the end, is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of the "json" query parameter, up to the next "&" (the request's numbers hold none).
std::optional<std::string_view> JsonParameter(std::string_view query) {
  // For "a=1&json={}" the first pair ends at 3, the search resumes at 4 and "{}" is returned.
  // After the last pair, at is one past the size, which ends the loop. The result is a view into
  // the query, not a copy.
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(at, end - at);
    if (pair.starts_with("json=")) return pair.substr(5);
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<double> Number(const boost::json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  // Integers pass as well as fractions, so "lat":45 is accepted, while the string "45" is not.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

Result<std::vector<LatLon>> JsonLocations(std::string_view text) {
  auto value = json::ParseOne(text);
  if (!value || !value->is_object()) return Fail(Error::InvalidArgument("the json parameter must hold a JSON object"));
  const auto* locations = value->get_object().if_contains("locations");
  if (locations == nullptr || !locations->is_array())
    return Fail(Error::InvalidArgument("\"locations\" must be an array"));
  std::vector<LatLon> points;
  // One bad entry refuses the whole request. An empty array gets through here and is refused by
  // PlanLegs.
  for (const auto& l : locations->get_array()) {
    const auto* o = l.if_object();
    auto lat = o != nullptr ? Number(*o, "lat") : std::nullopt;
    auto lon = o != nullptr ? Number(*o, "lon") : std::nullopt;
    if (!lat || !lon) return Fail(Error::InvalidArgument("every location needs \"lat\" and \"lon\" numbers"));
    points.push_back({*lat, *lon});
  }
  return points;
}

Answer JsonAnswer(const std::vector<Leg>& legs) {
  double kilometres = 0, seconds = 0;
  for (const auto& leg : legs) {
    kilometres += leg.kilometres;
    seconds += leg.seconds;
  }
  // Writes into the object that is currently open, so the caller must begin it before and end it
  // after. It serves both the trip and its legs.
  auto summary = [](json::Writer& w, double km, double s) {
    w.Key("summary").BeginObject().Key("length").Double(km).Key("time").Double(s).EndObject();
  };
  json::Writer w;
  w.BeginObject().Key("trip").BeginObject();
  summary(w, kilometres, seconds);
  w.Key("legs").BeginArray();
  for (const auto& leg : legs) {
    w.BeginObject();
    summary(w, leg.kilometres, leg.seconds);
    w.EndObject();
  }
  w.EndArray().Key("units").String("kilometers").EndObject().EndObject();
  auto text = std::move(w).Finish();
  if (!text) return ErrorAnswer(400, "the locations give no finite distance");
  return Answer{200, "application/json", std::move(*text)};
}

Answer ProtobufAnswer(std::string_view body, const Speed& speed) {
  valhalla::Api request;
  // The parser takes an int size; the demo server's 1 MiB body limit keeps the cast in range.
  if (!request.ParseFromArray(body.data(), static_cast<int>(body.size())))
    return ErrorAnswer(400, "the body is not a protobuf route request");
  std::vector<LatLon> points;
  for (const auto& l : request.options().locations()) points.push_back({l.ll().lat(), l.ll().lng()});
  auto legs = PlanLegs(points, speed);
  if (!legs) return ErrorAnswer(400, legs.error().message());

  valhalla::Api answer;
  auto* route = answer.mutable_directions()->add_routes();
  for (size_t i = 0; i < legs->size(); ++i) {
    auto* leg = route->add_legs();
    leg->mutable_summary()->set_length(static_cast<float>((*legs)[i].kilometres));
    leg->mutable_summary()->set_time((*legs)[i].seconds);
    // Shapes travel at precision 6; the encoder writes precision 5, so the coordinates go in ten
    // times larger, which gives exactly the precision-6 text.
    const LatLon& a = points[i];
    // PlanLegs returns one leg fewer than there are points, so i + 1 stays in range.
    const LatLon& b = points[i + 1];
    // The encoder gets longitude first, the reverse of LatLon. Latitude 45.75 goes in as 457.5,
    // and at precision 5 that is 45750000, the same integer as 45.75 at precision 6.
    leg->set_shape(polylines::Encode({{a[1] * 10, a[0] * 10}, {b[1] * 10, b[0] * 10}}));
  }
  std::string bytes;
  answer.SerializeToString(&bytes);
  return Answer{200, std::string(kProtobufType), std::move(bytes)};
}

}  // namespace

// At 0 km the exponential is 1 and the result is town_kmh; at 76 km with the defaults it is 95 -
// 70 * 0.368, about 69 km/h. With Speed::Fixed the difference is zero, so distance has no effect.
double Speed::KmhFor(double km) const { return open_road_kmh - (open_road_kmh - town_kmh) * std::exp(-km / growth_km); }

Result<std::vector<Leg>> PlanLegs(const std::vector<LatLon>& points, const Speed& speed) {
  if (points.size() < 2) return Fail(Error::InvalidArgument("a route needs at least two locations"));
  std::vector<Leg> legs;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const double km = utils::Haversine(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1]);
    if (!std::isfinite(km)) return Fail(Error::InvalidArgument("locations must be finite numbers"));
    // Hours times 3600: 93 km at about 74.4 km/h gives about 4500 s. Two equal points give a leg
    // of 0 km and 0 s.
    legs.push_back(Leg{km, km / speed.KmhFor(km) * 3600.0});
  }
  return legs;
}

Answer AnswerRequest(std::string_view method, std::string_view target, std::string_view content_type,
                     std::string_view body, const Speed& speed) {
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  // The path is checked before the method, so a POST to another path gets 404, not 405.
  if (path != kRoutePath) return ErrorAnswer(404, "only /route is served");
  if (method != "GET") return ErrorAnswer(405, "route requests are GET");
  // A prefix match, so parameters after the type do not matter. This branch ignores the query.
  if (content_type.starts_with(kProtobufType)) return ProtobufAnswer(body, speed);

  auto parameter = JsonParameter(query);
  if (!parameter) return ErrorAnswer(400, "the json parameter is missing");
  // Decoded after the split at "&", so an encoded "%26" inside the JSON does not cut it short.
  auto points = JsonLocations(PercentDecoded(*parameter));
  if (!points) return ErrorAnswer(400, points.error().message());
  auto legs = PlanLegs(*points, speed);
  if (!legs) return ErrorAnswer(400, legs.error().message());
  return JsonAnswer(*legs);
}

}  // namespace kindrel::demo_routing
