#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// Writes one JSON value; an empty function stands for "no body".
using BodyWriter = std::function<void(json::Writer&)>;

// The result of every service operation: the status to send and the body, if any.
struct ImplResponse {
  int Code = 0;
  BodyWriter Body;
  // Header fields sent with a successful answer besides the usual ones.
  std::vector<std::pair<std::string, std::string>> Headers = {};
};

// What a service operation gives back: the response and, when it failed, the error (whose message the
// error handler then writes under the response's status).
struct ServiceResult {
  ImplResponse response;
  std::optional<Error> error;
};

ImplResponse Response(int code, BodyWriter body = {});
// A body that is one JSON string.
BodyWriter TextBody(std::string text);

}  // namespace kindrel::openapi
