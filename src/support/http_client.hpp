#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace kindrel::http {

struct Response {
  long status = 0;
  std::string body;
};

struct Request {
  std::string url = {};                  // sent exactly as given: no percent-encoding is added
  std::optional<std::string> body = std::nullopt;  // sent with a GET when set, its length declared
  std::optional<std::string> content_type = std::nullopt;
  std::chrono::milliseconds timeout{30000};
};

// One GET exchange on a fresh connection. A transport failure (unusable URL, refused connection,
// unresolved name, broken connection, time-out) is an error holding the client's message; the
// status code is returned, not examined.
Result<Response> Get(const Request& request);

}  // namespace kindrel::http
