#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/router.hpp"
#include "interoperability/kindrel-api/server/openapi/http.hpp"
#include "interoperability/kindrel-api/server/openapi/logger.hpp"

namespace kindrel::openapi {

// One entry of a controller's route table.
struct Route {
  std::string Method;   // as the controller writes it ("Get"); upper-cased when the router is built
  std::string Pattern;  // path template, "{name}" standing for one path segment
  openapi::HandlerFunc HandlerFunc;
};

// Route name to route; the name is also the controller operation that serves it.
using Routes = std::map<std::string, Route>;

// Implemented by every controller.
class Router {
 public:
  virtual ~Router() = default;
  virtual openapi::Routes Routes() const = 0;
};

// The HTTP handler of the whole API is the server's router.
using httpd::CleanPath;
using httpd::kNotFoundBody;
using httpd::MuxRouter;

// Registers every controller's routes, in the given order, each wrapped in the access log.
std::shared_ptr<const MuxRouter> NewRouter(const std::vector<std::shared_ptr<const Router>>& routers);

}  // namespace kindrel::openapi
