#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace kindrel::http {

struct Response {
  long status = 0;
  std::string body;
};

// The bounds of one exchange. Defaults suit a routing server on the same network.
struct Limits {
  std::chrono::milliseconds timeout{30000};         // the whole exchange, connecting included
  std::chrono::milliseconds connect_timeout{5000};  // reaching the server (name, TCP, TLS)
  size_t max_answer_bytes = 4 * 1024 * 1024;        // a longer answer body fails the exchange
};

struct Request {
  std::string url = {};                  // sent exactly as given: no percent-encoding is added
  std::optional<std::string> body = std::nullopt;  // sent with a GET when set, its length declared
  std::optional<std::string> content_type = std::nullopt;
  Limits limits = {};
};

// The error text of an answer whose body is longer than the request's limit.
inline constexpr std::string_view kAnswerTooLarge = "answer larger than the limit of ";

// One GET exchange. A transport failure (unusable URL, refused connection, unresolved name, broken
// connection, time-out, an answer body over the limit) is an error holding the client's message; the
// status code is returned, not examined, and a redirection is returned as it is, never followed.
// Connections are kept alive and reused by later exchanges with the same server, from any thread.
Result<Response> Get(const Request& request);

}  // namespace kindrel::http
