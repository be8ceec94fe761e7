#include "admin/admin_server.hpp"

#include <vector>

#include "metrics/metrics.hpp"

namespace kindrel::admin {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Probes and scrapes are small and few: a handful of threads serve them.
rest::ServerOptions AdminOptions() {
  rest::ServerOptions options;
  options.io_threads = 1;
  options.workers = 4;
  options.routing_workers = 1;
  options.body_limit = 4096;
  options.header_limit = 16384;
  return options;
}

void Answer(openapi::ResponseWriter& w, int status, std::string_view content_type, std::string body) {
  w.status = status;
  w.SetHeader("Content-Type", std::string(content_type));
  w.body = std::move(body);
}

openapi::MuxRouter::Entry Get(std::string_view path, openapi::HandlerFunc handler) {
  openapi::MuxRouter::Entry entry;
  entry.name = std::string(path.substr(1));
  entry.method = "GET";
  entry.segments = {entry.name};
  entry.handler = std::move(handler);
  return entry;
}

}  // namespace

Result<std::unique_ptr<AdminServer>> AdminServer::Listen(std::string_view address, Readiness& readiness) {
  std::vector<openapi::MuxRouter::Entry> routes;
  routes.push_back(Get(kHealthzPath, [](openapi::ResponseWriter& w, openapi::Request&) {
    Answer(w, 200, kPlainText, std::string(kAliveBody));
  }));
  routes.push_back(Get(kReadyzPath, [&readiness](openapi::ResponseWriter& w, openapi::Request&) {
    auto ready = readiness.Check();
    if (ready) return Answer(w, 200, kPlainText, std::string(kReadyBody));
    Answer(w, 503, kPlainText, std::string(kNotReadyPrefix) + ready.error().message() + "\n");
  }));
  routes.push_back(Get(kMetricsPath, [](openapi::ResponseWriter& w, openapi::Request&) {
    Answer(w, 200, metrics::kTextContentType, metrics::TextExposition());
  }));
  auto router = std::make_shared<const openapi::MuxRouter>(std::move(routes),
                                                           std::vector<std::shared_ptr<const openapi::Router>>{});
  auto server = rest::HttpServer::Listen(address, std::move(router), AdminOptions());
  if (!server) return std::unexpected(server.error());
  return std::unique_ptr<AdminServer>(new AdminServer(std::move(*server)));
}

}  // namespace kindrel::admin
