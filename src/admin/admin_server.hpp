#pragma once

#include <memory>
#include <string_view>

#include "admin/readiness.hpp"
#include "httpd/server.hpp"
#include "support/error.hpp"

namespace kindrel::admin {

inline constexpr std::string_view kHealthzPath = "/healthz";
inline constexpr std::string_view kReadyzPath = "/readyz";
inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kAliveBody = "ok\n";
inline constexpr std::string_view kReadyBody = "ready\n";
inline constexpr std::string_view kNotReadyPrefix = "not ready: ";

// The admin listener, for the machines that run the service rather than for operators: GET /healthz
// (200 while the process serves), GET /readyz (200 when ready, else 503 with the reason) and GET
// /metrics (the Prometheus text format). Its requests stay out of the access log and the request
// metrics.
class AdminServer {
 public:
  static Result<std::unique_ptr<AdminServer>> Listen(std::string_view address, Readiness& readiness);

  int Port() const { return server_->Port(); }
  void Stop() { server_->Stop(); }

 private:
  explicit AdminServer(std::unique_ptr<httpd::Server> server) : server_(std::move(server)) {}
  std::unique_ptr<httpd::Server> server_;
};

}  // namespace kindrel::admin
