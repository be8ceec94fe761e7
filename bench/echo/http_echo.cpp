// The HTTP floor: a server on the REST door's stack (Boost.Beast over Asio, one io_context run by
// a pool of I/O threads, a strand per connection, keep-alive) that answers every request, of any
// method and path, with 200 and the request's body (or "ok" when it has none), with the Date,
// Content-Type and Content-Length fields every answer of the door carries. As the door does, it
// reads with Beast's parser and writes each answer as one buffer of the bytes Beast's serializer
// would write. No routing, no handler, no access line: what a request costs the door's libraries
// alone.
//
//   kindrel_bench_http_echo PORT [THREADS]
//     THREADS  I/O threads (default: as the door, half the machine's cores and at least two)
//
// Listens on 127.0.0.1:PORT until SIGINT or SIGTERM.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpd/wire_answer.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = asio::basic_stream_socket<tcp, Strand>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(Socket socket) : socket_(std::move(socket)) {}

  void Read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Answer();
    });
  }

 private:
  void Answer() {
    const std::string_view body = request_.body().empty() ? std::string_view("ok") : std::string_view(request_.body());
    keep_alive_ = request_.keep_alive();
    answer_.clear();
    answer_.append(request_.version() == 10 ? "HTTP/1.0 200 OK\r\nDate: " : "HTTP/1.1 200 OK\r\nDate: ");
    answer_.append(kindrel::httpd::HttpDate());
    answer_.append("\r\nContent-Type: text/plain; charset=utf-8\r\n");
    // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it: the field says the other case.
    if (request_.version() == 10 && keep_alive_) answer_.append("Connection: keep-alive\r\n");
    if (request_.version() != 10 && !keep_alive_) answer_.append("Connection: close\r\n");
    answer_.append("Content-Length: ");
    answer_.append(std::to_string(body.size()));
    answer_.append("\r\n\r\n");
    answer_.append(body);
    asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->keep_alive_) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  Socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::string answer_;
  bool keep_alive_ = true;
};

class Listener {
 public:
  Listener(asio::io_context& ioc, const tcp::endpoint& at) : ioc_(ioc), acceptor_(asio::make_strand(ioc)) {
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, Socket socket) {
      if (!ec) std::make_shared<Session>(std::move(socket))->Read();
      Accept();
    });
  }

 private:
  asio::io_context& ioc_;
  asio::basic_socket_acceptor<tcp, Strand> acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int threads = argc == 3 ? std::atoi(argv[2])
                                : std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));
  if (port < 1 || port > 65535 || threads < 1) {
    std::fprintf(stderr, "PORT and THREADS must be positive numbers\n");
    return 2;
  }
  asio::io_context ioc;
  try {
    Listener listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    listener.Accept();
    asio::signal_set stop(ioc, SIGINT, SIGTERM);
    stop.async_wait([&](beast::error_code, int) { ioc.stop(); });
    std::fprintf(stderr, "http echo on 127.0.0.1:%d, %d I/O threads\n", port, threads);
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http echo: %s\n", e.what());
    return 1;
  }
  return 0;
}
