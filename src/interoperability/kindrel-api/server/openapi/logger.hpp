#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "interoperability/kindrel-api/server/openapi/http.hpp"

namespace kindrel::openapi {

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// The short duration form: "0s", "15ns", "812.4µs", "3.2ms", "1.5s", "1m2.5s", "2h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The access-log line "%s %s %s %s": method, request URI as received, route name, elapsed time.
std::string AccessLine(std::string_view method, std::string_view request_uri, std::string_view name,
                       std::chrono::nanoseconds elapsed);

// Serves each request through `inner`, then writes its access-log line through the plain line logger.
HandlerFunc Logger(HandlerFunc inner, std::string name);

}  // namespace kindrel::openapi
