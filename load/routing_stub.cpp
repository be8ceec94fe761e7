// A routing server that answers every route request at once with a fixed duration, or, with --hang,
// reads requests and never answers; with --hang-on TEXT only requests whose target or body holds
// TEXT are never answered. Asynchronous, so any number of service connections is cheap.
//   kindrel_load_routing PORT [--hang] [--hang-on TEXT] [--time SECONDS]

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::atomic<long> answered{0};

// One accepted connection, cycling between Read and Answer or parked in Hold. Each pending
// operation's handler owns a shared_ptr to the session, so it lives while something is pending and
// closes its socket when a handler returns without starting more. Only one operation is pending at
// a time, so its members need no lock although several threads run the io_context.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, bool hang, std::string body, const std::string& hang_on)
      : stream_(std::move(s)), hang_(hang), body_(std::move(body)), hang_on_(hang_on) {}
  void Read() {
    // Starts from an empty message so nothing of the previous request remains. buffer_ is kept, as
    // it may already hold the start of the next one.
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      if (self->hang_) return self->Hold();
      if (!self->hang_on_.empty() &&
          (std::string_view(self->req_.target()).find(self->hang_on_) != std::string_view::npos ||
           self->req_.body().find(self->hang_on_) != std::string::npos))
        return self->Hold();
      self->Answer();
    });
  }

 private:
  // Keeps the connection open without answering until the peer gives up.
  void Hold() {
    stream_.expires_never();
    // The bytes read are thrown away; the read is there to notice the peer closing, which ends it
    // with an error and releases the session.
    stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Hold();
    });
  }
  void Answer() {
    // The response must outlive the asynchronous write, so the completion handler shares its
    // ownership.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req_.version());
    res->set(http::field::content_type, "application/json");
    res->keep_alive(req_.keep_alive());
    res->body() = body_;
    // Derives Content-Length from the body, so it has to follow the body assignment.
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      answered.fetch_add(1, std::memory_order_relaxed);
      if (!ec && res->keep_alive()) self->Read();
    });
  }

  beast::tcp_stream stream_;
  bool hang_;
  std::string body_;
  // Refers to the string in main, unlike body_, which is a copy for this session.
  const std::string& hang_on_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  char sink_[512];
};

// Keeps one accept pending by calling itself from the handler. The acceptor and both strings are
// captured by reference and must outlive the io_context's work.
void Accept(tcp::acceptor& acceptor, bool hang, const std::string& body, const std::string& hang_on) {
  acceptor.async_accept([&acceptor, hang, &body, &hang_on](beast::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s), hang, body, hang_on)->Read();
    Accept(acceptor, hang, body, hang_on);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [--hang] [--hang-on TEXT] [--time SECONDS]\n", argv[0]);
    return 2;
  }
  unsigned short port = static_cast<unsigned short>(std::atoi(argv[1]));
  bool hang = false;
  std::string seconds = "321.5";
  std::string hang_on;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hang") hang = true;
    else if (a == "--time" && i + 1 < argc) seconds = argv[++i];
    else if (a == "--hang-on" && i + 1 < argc) hang_on = argv[++i];
  }
  // The duration is pasted in as text, so it has to be a valid JSON number.
  std::string body = "{\"trip\":{\"summary\":{\"time\":" + seconds + "}}}";
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
  acceptor.listen(asio::socket_base::max_listen_connections);
  Accept(acceptor, hang, body, hang_on);
  // Prints the bound port rather than the argument: with port 0 the system picks one.
  std::printf("routing stub on 127.0.0.1:%u%s\n", acceptor.local_endpoint().port(), hang ? " (hanging)" : "");
  // Output to a pipe is buffered, so without the flush a script waiting for this line would not
  // see it.
  std::fflush(stdout);
  std::vector<std::thread> threads;
  // With main's own run call below, four threads serve the connections.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
}
