// The demo routing server that scripts/run starts when no routing server is configured: a stand-in
// answering the service's route requests from the great-circle distance, driven at a speed that
// grows with the distance (see Speed in route_answer.hpp: about 29 km/h across town, 75 km/h
// between towns 93 km apart, 95 km/h on long trips). It knows no roads.
//   kindrel_demo_routing [--port PORT] [--speed KMH]    (--speed: one fixed speed for every trip)
// Listens on 127.0.0.1 (a free port when PORT is 0 or not given) and prints
// "demo routing server on 127.0.0.1:PORT" once it accepts connections.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "route_answer.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The service keeps its connections open between bookings; one left idle this long is closed.
constexpr std::chrono::minutes kIdleTimeout{5};
constexpr size_t kBodyLimit = 1 << 20;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, kindrel::demo_routing::Speed speed) : stream_(std::move(s)), speed_(speed) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Answer();
    });
  }

 private:
  void Answer() {
    const auto& req = parser_->get();
    const auto answer =
        kindrel::demo_routing::AnswerRequest(std::string_view(req.method_string()), std::string_view(req.target()),
                                             std::string_view(req[http::field::content_type]), req.body(), speed_);
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), req.version());
    res->set(http::field::content_type, answer.content_type);
    res->keep_alive(req.keep_alive());
    res->body() = answer.body;
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (!ec && res->keep_alive()) self->Read();
    });
  }

  beast::tcp_stream stream_;
  kindrel::demo_routing::Speed speed_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void Accept(tcp::acceptor& acceptor, kindrel::demo_routing::Speed speed) {
  acceptor.async_accept([&acceptor, speed](beast::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s), speed)->Read();
    Accept(acceptor, speed);
  });
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--port PORT] [--speed KMH]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  kindrel::demo_routing::Speed speed;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage(argv[0]);
    char* end = nullptr;
    if (a == "--port") {
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) return Usage(argv[0]);
    } else if (a == "--speed") {
      const double kmh = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(kmh > 0) || !std::isfinite(kmh)) return Usage(argv[0]);
      speed = kindrel::demo_routing::Speed::Fixed(kmh);
    } else {
      return Usage(argv[0]);
    }
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "demo routing server: cannot listen on 127.0.0.1:%lu: %s\n", port, ec.message().c_str());
    return 1;
  }
  Accept(acceptor, speed);
  std::printf("demo routing server on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  io.run();
}
