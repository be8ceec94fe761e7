#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "httpd/server.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"
#include "support/error.hpp"
#include "support/worker_pool.hpp"

namespace kindrel::rest {

// Half the cores, at least two: reading requests and writing answers costs a third of a request's
// CPU, and two threads left the cores idle under load.
int DefaultIoThreads();

struct ServerOptions {
  // Socket work, and the handlers that the inline budget lets run there.
  int io_threads = DefaultIoThreads();
  // The workers below are what one operator may hold; each lane has workers / operator_share in all,
  // so that the others always find theirs. Past them an operator's requests wait, as jobs in memory,
  // up to its share of the lane's queue, and are answered 503 beyond.
  int workers = 64;             // request handlers, which may wait on the database
  int routing_workers = 32;     // handlers of requests that also wait on the routing server
  int listing_workers = 8;      // handlers of booking listings, which may wait for a large listing's turn
  double operator_share = 0.5;  // the part of each bound (workers, queues, connections) one operator may hold
  // A request that has waited this long for a worker is answered 503 with Retry-After instead.
  std::chrono::milliseconds queue_timeout = std::chrono::seconds(10);
  size_t routing_queue = 256;  // booking creations waiting for a routing worker
  size_t listing_queue = 128;  // listings waiting for a listing worker
  // Requests of one connection come one after the other, so the other lane's queue is bounded by
  // the connections.
  size_t database_waiting = 256;  // requests waiting for a free database connection
  // Requests a second of each operator, on average and at once; 0: no limit. Operators marked
  // unlimited in the table, and requests without a known key, are not limited.
  double rate_per_second = 0;
  double rate_burst = 0;
  // Bytes of answers larger than 64 KiB that clients have not taken yet, across every connection,
  // of which one operator's hold at most its operator_share (or one answer of any size); an answer
  // past it is refused 503.
  size_t max_answer_bytes = size_t{256} << 20;
  // Owners of the keys that requests bring: each request is counted under its key's operator. Null:
  // every request counts as one without a key.
  std::shared_ptr<const openapi::AuthorizedOperators> operators;
  // Workers start as requests need them and end after staying idle this long.
  std::chrono::milliseconds worker_idle_time = kWorkerIdleTime;
  size_t body_limit = 1 << 20;     // larger bodies are answered 413
  size_t header_limit = 16 << 10;  // request line and header fields together, and a trailer: 431 past it
  // From a connection's acceptance, or from the first bytes of a later request, to its whole header.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);   // from the header to the whole body
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);   // kept alive between requests
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);  // for the client to take an answer
  // Open connections; past it the longest idle one is closed for a new one, which is refused when
  // none is idle.
  size_t max_connections = 4096;
  // Of these, connections that have brought a key of one operator (0: max_connections *
  // operator_share), and those that have not brought a known key yet.
  size_t max_operator_connections = 0;
  size_t max_keyless_connections = 1024;
  // Set: every connection speaks TLS with this context, its handshake within header_timeout.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

using httpd::kBodyTooLarge;
using httpd::kConnectionFailed;
using httpd::kDefaultListenAddress;
using httpd::kRequestFailed;
using httpd::kServiceBusy;
using httpd::kTooManyRequests;

// The door's HTTP server: each request's handler on a bounded worker pool, so a request waiting on
// the database or the routing server never holds up another and an idle or slow connection holds
// no thread; each operator held to its share of the workers, the queues, the connections and the
// request rate.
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
  // The graceful stop: stops accepting and closes idle connections at once; requests in flight are
  // answered, each connection closing after its answer, until `deadline`. True when every
  // connection closed by then; the server is then stopped as by Stop. False leaves the requests
  // still running alone.
  bool Drain(std::chrono::steady_clock::time_point deadline);

 private:
  class Door;
  HttpServer(std::shared_ptr<Door> door, std::unique_ptr<httpd::Server> server);
  std::shared_ptr<Door> door_;
  std::unique_ptr<httpd::Server> server_;
};

}  // namespace kindrel::rest
