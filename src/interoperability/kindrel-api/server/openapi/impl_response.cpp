/*
 * Builds the result of a service operation, pairing a status with a function that writes the body
 * later.
 */
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"

#include <utility>

namespace kindrel::openapi {

ImplResponse Response(int code, BodyWriter body) { return ImplResponse{code, std::move(body)}; }

BodyWriter TextBody(std::string text) {
  return [text = std::move(text)](json::Writer& w) { w.String(text); };
}

}  // namespace kindrel::openapi
