#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "interoperability/kindrel-api/server/openapi/routers.hpp"
#include "support/error.hpp"

namespace kindrel::rest {

struct ServerOptions {
  int io_threads = 2;             // socket work only; never blocks
  int workers = 64;               // request handlers, which may wait on the database
  int routing_workers = 32;       // handlers of requests that also wait on the routing server
  size_t body_limit = 1 << 20;    // larger bodies are answered 413
  size_t header_limit = 1 << 20;  // request line and header fields together
};

inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kDefaultListenAddress = ":80";

// An HTTP/1.1 server with keep-alive: sockets on a few I/O threads, each request's handler on a fixed
// worker pool, so a request waiting on the database or the routing server never holds up another
// and an idle or slow connection holds no thread.
class HttpServer {
 public:
  // Binds and starts serving "host:port" (":port" or "" for all interfaces; "" means port 80).
  static Result<std::unique_ptr<HttpServer>> Listen(std::string_view address,
                                                    std::shared_ptr<const openapi::MuxRouter> router,
                                                    ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const;
  const std::shared_ptr<const openapi::MuxRouter>& router() const;
  // Blocks until serving fails, and gives the failure.
  Error Wait();
  // Stops accepting, drops open connections and waits for running handlers.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kindrel::rest
