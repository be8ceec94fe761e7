#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kNotFoundBody = "404 page not found\n";

// The HTTP handler of the whole API: matches method and path template, redirects non-canonical paths
// and trailing slashes that differ from the template (301), answers 405 and 404. Built once, then
// only read, so any number of requests may be served through it at once.
class MuxRouter {
 public:
  struct Entry {
    std::string name;
    std::string method;
    std::vector<std::string> segments;  // "{name}" for a variable
    bool trailing_slash = false;
    openapi::HandlerFunc handler;
  };

  // `owners` are the controllers whose operations the handlers call; the router keeps them alive.
  MuxRouter(std::vector<Entry> entries, std::vector<std::shared_ptr<const Router>> owners)
      : entries_(std::move(entries)), owners_(std::move(owners)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<const Router>> owners_;
};

// The path with repeated slashes, "." and ".." resolved; a trailing slash is kept.
std::string CleanPath(std::string_view path);

// Registers every controller's routes, in the given order, each wrapped in the access log.
std::shared_ptr<const MuxRouter> NewRouter(const std::vector<std::shared_ptr<const Router>>& routers);

}  // namespace kindrel::openapi
