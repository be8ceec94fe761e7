#pragma once

#include "support/error.hpp"
#include "support/http_client.hpp"

namespace kindrel::http {

// One GET exchange through libcurl, for the URLs the built-in plain HTTP client does not take (TLS,
// proxies, unusual URL forms), with the same bounds and the same answers.
Result<Response> CurlGet(const Request& request);
// The same exchange, as a POST of the body when `post` is set.
Result<Response> CurlExchange(const Request& request, bool post);

}  // namespace kindrel::http
