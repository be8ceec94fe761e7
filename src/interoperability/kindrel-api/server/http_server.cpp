#include "interoperability/kindrel-api/server/http_server.hpp"

#include "interoperability/kindrel-api/server/openapi/api_interact.hpp"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"
#include "support/json_writer.hpp"

namespace kindrel::rest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using BeastRequest = http::request<http::string_body>;
using BeastResponse = http::response<http::string_body>;

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::shared_ptr<BeastResponse> PlainAnswer(http::status status, unsigned version, std::string_view body,
                                           std::string_view content_type) {
  auto res = std::make_shared<BeastResponse>(status, version);
  res->set(http::field::date, HttpDate());
  res->set(http::field::content_type, content_type);
  res->set(http::field::connection, "close");
  res->keep_alive(false);
  res->body() = std::string(body);
  res->prepare_payload();
  return res;
}

openapi::Request ToApiRequest(BeastRequest&& req, bool& target_ok) {
  openapi::Request r;
  r.method = std::string(req.method_string());
  r.request_uri = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  target_ok = openapi::SplitTarget(r.request_uri, r);
  r.body = std::move(req.body());
  return r;
}

// "address:port" of the peer ("[v6]:port" for IPv6), "" once the socket is gone.
std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  const auto address = peer.address();
  std::string host = address.to_string();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    host = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  else if (address.is_v6())
    host = "[" + host + "]";
  return host + ":" + std::to_string(peer.port());
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const openapi::MuxRouter> router, asio::thread_pool& workers,
          asio::thread_pool& routing_workers,
          const ServerOptions& options)
      : stream_(std::move(socket)),
        router_(std::move(router)),
        workers_(workers),
        routing_workers_(routing_workers),
        options_(options) {}

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

 private:
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options_.header_limit));
    parser_->body_limit(options_.body_limit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& header = parser_->get();
    auto expect = header[http::field::expect];
    if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code wec, size_t) {
        if (wec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnReadError(beast::error_code ec) {
    unsigned version = 11;
    if (ec == http::error::body_limit) {
      std::string body;
      json::AppendQuoted(body, kBodyTooLarge, true);
      body.push_back('\n');
      return WriteThenClose(
          PlainAnswer(http::status::payload_too_large, version, body, openapi::kJsonContentType));
    }
    if (ec == http::error::header_limit)
      return WriteThenClose(PlainAnswer(http::status::request_header_fields_too_large, version,
                                        "431 Request Header Fields Too Large", "text/plain; charset=utf-8"));
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return WriteThenClose(
          PlainAnswer(http::status::bad_request, version, "400 Bad Request", "text/plain; charset=utf-8"));
    Close();
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    BeastRequest req = parser_->release();
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    const bool head = req.method() == http::verb::head;
    bool target_ok = false;
    auto api_request = std::make_shared<openapi::Request>(ToApiRequest(std::move(req), target_ok));
    api_request->remote_address = PeerAddress(stream_.socket());
    if (!target_ok)
      return WriteThenClose(
          PlainAnswer(http::status::bad_request, version, "400 Bad Request", "text/plain; charset=utf-8"));
    // The handler may wait on the database or the routing server: it runs on a worker pool, and the
    // answer comes back to this connection's strand. Requests that wait on the routing server have
    // workers of their own, so a silent routing server can never take every worker from the others.
    asio::thread_pool& pool = openapi::WaitsOnRoutingServer(*api_request) ? routing_workers_ : workers_;
    asio::post(pool, [self = shared_from_this(), api_request, version, keep_alive, head] {
      openapi::ResponseWriter w;
      self->router_->ServeHTTP(w, *api_request);
      auto res = std::make_shared<BeastResponse>(static_cast<http::status>(w.status), version);
      res->set(http::field::date, HttpDate());
      for (auto& [name, value] : w.headers) res->set(name, value);
      res->keep_alive(keep_alive);
      res->body() = std::move(w.body);
      res->prepare_payload();
      if (head) res->body().clear();
      asio::post(self->stream_.get_executor(), [self, res] { self->Write(res); });
    });
  }

  void Write(std::shared_ptr<BeastResponse> res) {
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return self->Close();
      self->ReadHeader();
    });
  }

  void WriteThenClose(std::shared_ptr<BeastResponse> res) {
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const openapi::MuxRouter> router_;
  asio::thread_pool& workers_;
  asio::thread_pool& routing_workers_;
  const ServerOptions& options_;
};

struct ListenAddress {
  std::string host;
  std::string port;
};

Result<ListenAddress> SplitAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail("address " + std::string(address) + ": missing port in address");
  ListenAddress out{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  return out;
}

Result<unsigned short> PortNumber(const std::string& port) {
  if (port.empty()) return static_cast<unsigned short>(0);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (port.size() > 5 || std::stoul(port) > 65535) return Fail("address " + port + ": invalid port");
    return static_cast<unsigned short>(std::stoul(port));
  }
  servent result{}, *found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &result, buf, sizeof buf, &found) != 0 || found == nullptr)
    return Fail("lookup tcp/" + port + ": unknown port");
  return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
}

bool Transient(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec.value() == ENFILE;
}

}  // namespace

struct HttpServer::Impl {
  Impl(std::shared_ptr<const openapi::MuxRouter> r, ServerOptions o)
      : router(std::move(r)),
        options(o),
        workers(static_cast<size_t>(std::max(1, o.workers))),
        routing_workers(static_cast<size_t>(std::max(1, o.routing_workers))),
        acceptor(ioc),
        retry_timer(ioc) {}

  void Accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return OnAcceptError(ec);
      retry_delay = std::chrono::milliseconds(0);
      std::make_shared<Session>(std::move(socket), router, workers, routing_workers, options)->Start();
      Accept();
    });
  }

  // Running out of descriptors and the like passes: retry with a growing pause, as long as one second.
  void OnAcceptError(const beast::error_code& ec) {
    if (stopping) return Fail(Error("server stopped"));
    if (Transient(ec)) {
      retry_delay = retry_delay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(retry_delay * 2, std::chrono::milliseconds(1000));
      retry_timer.expires_after(retry_delay);
      retry_timer.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    Fail(Error("accept tcp " + LocalAddress() + ": " + ec.message()));
  }

  std::string LocalAddress() const {
    beast::error_code ec;
    auto ep = acceptor.local_endpoint(ec);
    if (ec) return "";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void Fail(Error e) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(e);
    cv.notify_all();
  }

  std::shared_ptr<const openapi::MuxRouter> router;
  ServerOptions options;
  asio::io_context ioc;
  asio::thread_pool workers;
  asio::thread_pool routing_workers;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  std::chrono::milliseconds retry_delay{0};
  std::vector<std::thread> io_threads;
  std::atomic<bool> stopping{false};
  bool stopped = false;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> failure;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string_view address,
                                                       std::shared_ptr<const openapi::MuxRouter> router,
                                                       ServerOptions options) {
  std::string shown(address.empty() ? kDefaultListenAddress : address);
  auto fail = [&](const std::string& why) { return kindrel::Fail("listen tcp " + shown + ": " + why); };
  auto split = SplitAddress(shown);
  if (!split) return fail(split.error().message());
  auto port = PortNumber(split->port);
  if (!port) return fail(port.error().message());

  auto impl = std::make_unique<Impl>(std::move(router), options);
  std::vector<tcp::endpoint> candidates;
  if (split->host.empty()) {
    // all interfaces: one dual-stack socket when the host has IPv6, else IPv4 alone
    candidates = {tcp::endpoint(tcp::v6(), *port), tcp::endpoint(tcp::v4(), *port)};
  } else {
    tcp::resolver resolver(impl->ioc);
    beast::error_code ec;
    auto results = resolver.resolve(split->host, std::to_string(*port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return fail("lookup " + split->host + ": " + ec.message());
    for (const auto& entry : results) candidates.push_back(entry.endpoint());
    // IPv4 first, as most clients will try it
    std::stable_partition(candidates.begin(), candidates.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
  }

  beast::error_code ec;
  std::string failure = "no address";
  bool listening = false;
  for (const auto& endpoint : candidates) {
    auto& acceptor = impl->acceptor;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      failure = "socket: " + ec.message();
      continue;  // an address family the host lacks
    }
    if (endpoint.address().is_v6() && split->host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      failure = "bind: " + ec.message();
      if (split->host.empty() && ec != asio::error::address_family_not_supported) break;
      continue;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = "listen: " + ec.message();
      break;
    }
    listening = true;
    break;
  }
  if (!listening) return fail(failure);

  impl->Accept();
  for (int i = 0; i < std::max(1, options.io_threads); ++i)
    impl->io_threads.emplace_back([raw = impl.get()] { raw->ioc.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

const std::shared_ptr<const openapi::MuxRouter>& HttpServer::router() const { return impl_->router; }

Error HttpServer::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->failure.has_value(); });
  return *impl_->failure;
}

void HttpServer::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping = true;
  asio::post(impl_->ioc, [raw = impl_.get()] {
    beast::error_code ec;
    raw->acceptor.close(ec);
    raw->retry_timer.cancel();
  });
  impl_->workers.join();
  impl_->routing_workers.join();
  impl_->ioc.stop();
  for (auto& t : impl_->io_threads) t.join();
  impl_->Fail(Error("server stopped"));
}

}  // namespace kindrel::rest
