#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

std::string InternalServerError(std::string_view route_name) {
  std::string text(route_name);
  text += kInternalServerErrorSuffix;
  return text;
}

}  // namespace kindrel::openapi
