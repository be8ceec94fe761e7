/*
 * Serves liveness, readiness and metrics over HTTP on a listener of its own. Listen builds the
 * route table, wraps it in a door with a few worker threads and starts the HTTP server on it, or
 * returns the server's error if that fails. The readiness handler keeps a reference to the
 * caller's Readiness, which must therefore outlive the server.
 */
#include "admin/admin_server.hpp"

#include <vector>

#include "httpd/router_door.hpp"
#include "metrics/metrics.hpp"

namespace kindrel::admin {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Probes and scrapes are small and few: a handful of threads serve them.
constexpr size_t kWorkers = 4;
constexpr size_t kKeylessConnections = 1024;

httpd::ServerOptions AdminOptions() {
  httpd::ServerOptions options;
  options.io_threads = 1;
  options.body_limit = 4096;
  options.header_limit = 16384;
  options.connections.keyless = kKeylessConnections;
  return options;
}

void Answer(httpd::ResponseWriter& w, int status, std::string_view content_type, std::string body) {
  w.status = status;
  w.SetHeader("Content-Type", std::string(content_type));
  w.body = std::move(body);
}

// The route's name is the path without its slash: "/healthz" gives "healthz". The path must not be
// empty, or substr throws.
httpd::MuxRouter::Entry Get(std::string_view path, httpd::HandlerFunc handler) {
  return httpd::RouteOf(std::string(path.substr(1)), "GET", path, std::move(handler));
}

}  // namespace

Result<std::unique_ptr<AdminServer>> AdminServer::Listen(std::string_view address, Readiness& readiness) {
  std::vector<httpd::MuxRouter::Entry> routes;
  routes.push_back(Get(kHealthzPath, [](httpd::ResponseWriter& w, httpd::Request&) {
    Answer(w, 200, kPlainText, std::string(kAliveBody));
  }));
  routes.push_back(Get(kReadyzPath, [&readiness](httpd::ResponseWriter& w, httpd::Request&) {
    // Check can block this worker until the probe answers or its time-out passes.
    auto ready = readiness.Check();
    if (ready) return Answer(w, 200, kPlainText, std::string(kReadyBody));
    Answer(w, 503, kPlainText, std::string(kNotReadyPrefix) + ready.error().message() + "\n");
  }));
  routes.push_back(Get(kMetricsPath, [](httpd::ResponseWriter& w, httpd::Request&) {
    Answer(w, 200, metrics::kTextContentType, metrics::TextExposition());
  }));
  auto door = std::make_shared<httpd::RouterDoor>(std::make_shared<const httpd::MuxRouter>(std::move(routes)), kWorkers,
                                                  "kindrel-admin-w");
  auto server = httpd::Server::Listen(address, std::move(door), AdminOptions(), "kindrel-admin");
  if (!server) return std::unexpected(server.error());
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<AdminServer>(new AdminServer(std::move(*server)));
}

}  // namespace kindrel::admin
