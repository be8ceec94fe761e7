#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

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
  std::string url = {};                            // sent exactly as given: no percent-encoding is added
  std::optional<std::string> body = std::nullopt;  // sent with a GET when set, its length declared
  std::optional<std::string> content_type = std::nullopt;
  Limits limits = {};
  // Extra header lines ("Name: value"), and a check of each address the client would connect to:
  // an address it refuses is not connected to, and the exchange fails.
  std::vector<std::string> headers = {};
  std::function<bool(const sockaddr*)> allow_address = {};
};

// The error text of an answer whose body is longer than the request's limit.
inline constexpr std::string_view kAnswerTooLarge = "answer larger than the limit of ";

// One GET exchange. A transport failure (unusable URL, refused connection, unresolved name, broken
// connection, time-out, an answer body over the limit) is an error holding the client's message; the
// status code is returned, not examined, and a redirection is returned as it is, never followed.
// Connections are kept alive and reused by later exchanges with the same server, from any thread.
Result<Response> Get(const Request& request);

// One POST exchange of the request's body, with the same bounds and answers as Get (redirections
// returned, never followed). Only http and https URLs are taken.
Result<Response> Post(const Request& request);

}  // namespace kindrel::http
