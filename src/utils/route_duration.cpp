#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <boost/json/value.hpp>

#include "config/config.hpp"
#include "logging/repeated_errors.hpp"
#include "metrics/metrics.hpp"
#include "routing-service/routing/settings.hpp"
#include "support/http_client.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "utils/utils.hpp"

namespace kindrel::utils {
namespace {

constexpr std::string_view kBaseUrlKey = "routing.valhalla.base_url";
constexpr std::string_view kRoutePath = "route?json=";

// An unusable URL (no "scheme://" in front) is refused here rather than left to the client, which
// would otherwise guess a scheme and try a host named after the path.
bool HasScheme(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

const boost::json::object* MemberObject(const boost::json::object& parent, std::string_view name) {
  const auto* v = parent.if_contains(name);
  return v != nullptr ? v->if_object() : nullptr;
}

// trip.summary.time, truncated toward zero to whole seconds. No trip takes a negative time: it
// counts as 0. (The reader refuses numbers beyond a double's range, so the time is always finite.)
Result<int64_t> ReadDuration(std::string_view body) {
  auto decoding_error = [] { return Fail(Error::Internal(std::string(kRoutingResponseDecodingError))); };
  auto value = json::ParseOne(body);
  if (!value || !value->is_object()) return decoding_error();
  const auto* trip = MemberObject(value->get_object(), "trip");
  const auto* summary = trip != nullptr ? MemberObject(*trip, "summary") : nullptr;
  const auto* time = summary != nullptr ? summary->if_contains("time") : nullptr;
  if (time == nullptr) return decoding_error();
  if (time->is_int64()) return std::max<int64_t>(time->get_int64(), 0);
  if (time->is_uint64()) {
    if (time->get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return decoding_error();
    return static_cast<int64_t>(time->get_uint64());
  }
  if (!time->is_double()) return decoding_error();
  const double seconds = std::trunc(time->get_double());
  if (!(seconds > 0)) return 0;
  // 2^63 is exactly representable; anything at or beyond it has no 64-bit value.
  if (seconds >= 9223372036854775808.0) return decoding_error();
  return static_cast<int64_t>(seconds);
}

}  // namespace

std::string createJSONROUTERequest(double lat1, double lon1, double lat2, double lon2) {
  json::Writer w;
  w.BeginObject();
  w.Key("costing").String("auto");
  w.Key("locations").BeginArray();
  w.BeginObject().Key("lat").Double(lat1).Key("lon").Double(lon1).EndObject();
  w.BeginObject().Key("lat").Double(lat2).Key("lon").Double(lon2).EndObject();
  w.EndArray();
  w.EndObject();
  auto text = std::move(w).Finish();
  return text ? std::move(*text) : std::string();
}

Result<int64_t> RouteDuration(std::string_view base_url, const http::Limits& limits, const internal::Feature& from,
                              const internal::Feature& to) {
  auto service_error = [] { return Fail(Error::Internal(std::string(kRoutingServiceError))); };
  // A feature without any position gives nothing to route between.
  if (from.positions.empty() || to.positions.empty()) return service_error();
  const auto a = from.Center();
  const auto b = to.Center();

  http::Request request;
  request.url.reserve(base_url.size() + kRoutePath.size() + 96);
  request.url.append(base_url).append(kRoutePath).append(createJSONROUTERequest(a[0], a[1], b[0], b[1]));
  request.limits = limits;
  if (!HasScheme(request.url)) return service_error();

  const auto started = std::chrono::steady_clock::now();
  // An answer over the size limit fails like an unreachable server.
  auto response = http::Get(request);
  // The status code is not examined: an answer holding trip.summary.time serves whatever its status.
  auto duration = response ? ReadDuration(response->body) : service_error();
  // Rate-limited like every line a failing dependency repeats; the request's URL (passengers'
  // places) is not written.
  if (!response) logging::RepeatableError(kRouteRequestFailed, response.error().message());
  else if (!duration) logging::RepeatableError(kRouteAnswerUnreadable);
  metrics::ObserveRoutingCall(!response  ? metrics::kRoutingFailed
                              : duration ? metrics::kRoutingAnswered
                                         : metrics::kRoutingUndecodable,
                              std::chrono::steady_clock::now() - started);
  return duration;
}

Result<int64_t> RouteDuration(const config::Config& cfg, const internal::Feature& from, const internal::Feature& to) {
  return RouteDuration(cfg.GetString(kBaseUrlKey), routing::ReadExchangeLimits(cfg), from, to);
}

Result<int64_t> CalculateDurationBetweenFeatures(const internal::Feature& from, const internal::Feature& to) {
  // Read afresh on every call, so a changed base URL reaches bookings without a restart.
  return RouteDuration(*config::ReadConfigIgnoringErrors(config::StartupLocation()), from, to);
}

}  // namespace kindrel::utils
