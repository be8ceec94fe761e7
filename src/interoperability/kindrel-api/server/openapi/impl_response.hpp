#pragma once

#include <functional>
#include <string>

#include "support/json_writer.hpp"

namespace kindrel::openapi {

// Writes one JSON value; an empty function stands for "no body".
using BodyWriter = std::function<void(json::Writer&)>;

// The result of every service operation: the status to send and the body, if any.
struct ImplResponse {
  int Code = 0;
  BodyWriter Body;
};

ImplResponse Response(int code, BodyWriter body = {});
// A body that is one JSON string.
BodyWriter TextBody(std::string text);

}  // namespace kindrel::openapi
