/*
 * Gathers the controllers' routes into one router, with methods upper-cased ("Get" becomes "GET")
 * and handlers wrapped by Logger.
 */
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

#include <cctype>

namespace kindrel::openapi {

namespace {

std::string Upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::shared_ptr<const MuxRouter> NewRouter(const std::vector<std::shared_ptr<const Router>>& routers) {
  std::vector<MuxRouter::Entry> entries;
  for (const auto& router : routers) {
    for (auto& [name, route] : router->Routes())
      entries.push_back(httpd::RouteOf(name, Upper(route.Method), route.Pattern, Logger(route.HandlerFunc, name)));
  }
  // The router also shares ownership of the controllers, so they live as long as it does.
  return std::make_shared<const MuxRouter>(std::move(entries),
                                           std::vector<std::shared_ptr<const void>>(routers.begin(), routers.end()));
}

}  // namespace kindrel::openapi
