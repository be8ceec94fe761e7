#pragma once

#include "config/config.hpp"
#include "support/http_client.hpp"

namespace kindrel::routing {

inline constexpr std::string_view kTimeoutKey = "routing.valhalla.timeout";
inline constexpr std::string_view kConnectTimeoutKey = "routing.valhalla.connect_timeout";
inline constexpr std::string_view kMaxAnswerBytesKey = "routing.valhalla.max_answer_bytes";

// The bounds of every exchange with the routing server: "routing.valhalla.timeout" and
// "routing.valhalla.connect_timeout" in seconds, "routing.valhalla.max_answer_bytes"; a key that is
// not set, or not a positive number, keeps its default (30 s, 5 s, 4 MiB).
http::Limits ReadExchangeLimits(const config::Config& cfg);

}  // namespace kindrel::routing
