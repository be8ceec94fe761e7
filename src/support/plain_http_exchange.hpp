#pragma once

#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/http_url.hpp"

namespace kindrel::http {

// One GET exchange over plain HTTP/1.1 with the server of `url`, on a kept connection when one is
// idle; the connection is kept for later exchanges when the answer leaves it usable.
Result<Response> PlainGet(const PlainUrl& url, const Request& request);

}  // namespace kindrel::http
