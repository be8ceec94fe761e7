#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "interoperability/kindrel-api/server/openapi/http.hpp"
#include "logging/access_log.hpp"

namespace kindrel::openapi {

using httpd::HandlerFunc;

using logging::FormatDuration;

// Serves each request through `inner`, then writes its access-log line (method, request URI as
// received, route name, elapsed time, status, client, body bytes, request ID) and counts it in the
// metrics under that name.
HandlerFunc Logger(HandlerFunc inner, std::string name);

}  // namespace kindrel::openapi
