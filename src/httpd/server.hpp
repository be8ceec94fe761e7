#pragma once

// An HTTP/1.1 server with keep-alive: sockets on a few I/O threads, each request read under its
// deadlines and framing rules, then served through the server's door, which decides whose request
// it is, where its handler runs and how its answer is made.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "httpd/connection_registry.hpp"
#include "httpd/message.hpp"
#include "httpd/wire_answer.hpp"
#include "support/error.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace kindrel::httpd {

struct ServerOptions {
  int io_threads = 2;              // socket work, and the handlers that the inline budget lets run there
  size_t body_limit = 1 << 20;     // larger bodies are answered 413
  size_t header_limit = 16 << 10;  // request line and header fields together, and a trailer: 431 past it
  // From a connection's acceptance, or from the first bytes of a later request, to its whole header.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);   // from the header to the whole body
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);   // kept alive between requests
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);  // for the client to take an answer
  // A request that has waited this long for a worker is answered 503 with Retry-After instead.
  std::chrono::milliseconds queue_timeout = std::chrono::seconds(10);
  // Open connections, in all and by account.
  ConnectionCaps connections;
  // Set: every connection speaks TLS with this context, its handshake within header_timeout.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

inline constexpr std::string_view kDefaultListenAddress = ":80";
// Log lines of a failure that is answered 500 or ends one connection, never the server.
inline constexpr std::string_view kRequestFailed = "REST request handler failed";
inline constexpr std::string_view kConnectionFailed = "REST connection failed";

// How a served request is answered.
struct AnswerForm {
  unsigned version = 11;
  bool head = false;  // an answer to HEAD: the body's length without the body
  // Whether the connection stays open after the answer; asked once the handler has run.
  std::function<bool()> keep_alive;
};

struct Served {
  WireAnswer answer;
  bool keep_alive = false;
  // Bytes of the answer that the door counts as held until the client has taken them; given back
  // through Door::Taken once written (or when the connection goes first).
  size_t counted = 0;
};

// What the server does with each request it has read. Called from the I/O threads and the door's
// own workers, at once for many requests.
class Door {
 public:
  virtual ~Door() = default;
  // The account a request is counted under: "" for none. A connection is counted under the account
  // of its first request that has one.
  virtual std::string AccountOf(const Request& request) const = 0;
  // 0 when a request of `account` (not "") may be served now; else the whole seconds after which
  // the next one may: it is answered 429.
  virtual int RateWait(const std::string& account) = 0;
  // Whether the request's handler may run on the I/O thread that read it, as the inline budget allows.
  virtual bool MayRunInline(const Request& request) const = 0;
  // Runs `job` on a worker, now or once one is free; false when there is no room (answered 503).
  virtual bool Offer(const Request& request, const std::string& account, std::function<void()> job) = 0;
  // Serves the request and makes its answer; an exception is answered 500 and closes the connection.
  virtual Served Serve(Request& request, const std::string& account, const AnswerForm& form) = 0;
  // An answer's counted bytes, counted under `account`, are no longer held.
  virtual void Taken(size_t counted, const std::string& account) = 0;
  // The server stops: the workers finish, jobs not yet started are dropped.
  virtual void Stop() = 0;
};

class Server {
 public:
  // Binds and starts serving "host:port" (":port" or "" for all interfaces; "" means port 80).
  // `io_thread_name` names the I/O threads.
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, std::shared_ptr<Door> door,
                                                ServerOptions options, std::string io_thread_name);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  // Blocks until serving fails, and gives the failure.
  Error Wait();
  // Stops accepting, drops open connections and waits for running handlers.
  void Stop();
  // The graceful stop: stops accepting and closes idle connections at once; requests in flight are
  // answered, each connection closing after its answer, until `deadline`. True when every
  // connection closed by then; the server is then stopped as by Stop. False leaves the requests
  // still running alone.
  bool Drain(std::chrono::steady_clock::time_point deadline);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kindrel::httpd
