#include "interoperability/kindrel-api/server/http_server.hpp"

#include <netdb.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "interoperability/kindrel-api/server/admission.hpp"
#include "interoperability/kindrel-api/server/http_session.hpp"
#include "logging/logger.hpp"
#include "support/thread_name.hpp"
#include "support/usable_cores.hpp"
#include "support/worker_pool.hpp"

namespace kindrel::rest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct ListenAddress {
  std::string host;
  std::string port;
};

Result<ListenAddress> SplitAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail("address " + std::string(address) + ": missing port in address");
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

// How often a drain looks whether the last connection has closed.
constexpr std::chrono::milliseconds kDrainPoll{10};

bool Transient(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec.value() == ENFILE;
}

}  // namespace

int DefaultIoThreads() { return std::max(2, support::UsableCores() / 2); }

namespace {

// A lane's workers in all, so that one operator's share of them is `per_operator`.
size_t LaneWorkers(int per_operator, double share) {
  const size_t own = static_cast<size_t>(std::max(1, per_operator));
  if (!(share > 0) || share >= 1) return own;
  return static_cast<size_t>(std::ceil(static_cast<double>(own) / share));
}

ConnectionCaps CapsOf(const ServerOptions& o) {
  const size_t total = std::max<size_t>(1, o.max_connections);
  const size_t per_operator = o.max_operator_connections > 0 ? o.max_operator_connections
                                                             : ShareOf(total, o.operator_share);
  return {total, std::min(per_operator, total), std::min(std::max<size_t>(1, o.max_keyless_connections), total)};
}

std::unordered_set<std::string> UnlimitedOf(const ServerOptions& o) {
  if (!o.operators) return {};
  return {o.operators->Unlimited().begin(), o.operators->Unlimited().end()};
}

}  // namespace

struct HttpServer::Impl {
  Impl(std::shared_ptr<const openapi::MuxRouter> r, ServerOptions o)
      : router(std::move(r)),
        options(o),
        workers("kindrel-rest-work", LaneWorkers(o.workers, o.operator_share), o.worker_idle_time),
        routing_workers("kindrel-rest-route", LaneWorkers(o.routing_workers, o.operator_share), o.worker_idle_time),
        listing_workers("kindrel-rest-list", LaneWorkers(o.listing_workers, o.operator_share), o.worker_idle_time),
        lane(workers, workers.MaxWorkers(), std::max<size_t>(1, o.max_connections), o.operator_share),
        routing_lane(routing_workers, routing_workers.MaxWorkers(), o.routing_queue, o.operator_share),
        listing_lane(listing_workers, listing_workers.MaxWorkers(), o.listing_queue, o.operator_share),
        rate(o.rate_per_second, o.rate_burst, UnlimitedOf(o)),
        answer_memory(o.max_answer_bytes, o.operator_share),
        inline_budget(std::max(1, o.io_threads)),
        accept_strand(asio::make_strand(ioc)),
        acceptor(accept_strand),
        retry_timer(accept_strand),
        registry(std::make_shared<ConnectionRegistry>(CapsOf(o))) {}

  SessionContext Context() {
    return SessionContext{router,        lane,          routing_lane, listing_lane, rate,
                          answer_memory, inline_budget, options,      registry};
  }

  void Accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, DoorSocket socket) {
      if (ec) return OnAcceptError(ec);
      retry_delay = std::chrono::milliseconds(0);
      if (registry->TryOpen()) {
        std::make_shared<Session>(std::move(socket), Context())->Start();
      } else {
        beast::error_code ignored;
        socket.close(ignored);  // past the cap with every connection busy: refused
      }
      Accept();
    });
  }

  // A handler that throws ends its own connection (its session goes with the unwound handler) and
  // is written as one line; the thread goes on serving the others.
  void RunIo() {
    while (true) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        logging::Error(kConnectionFailed, e.what());
      } catch (...) {
        logging::Error(kConnectionFailed, "unknown exception");
      }
    }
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

  // Closes the listener; accepting then ends without counting as a failure.
  void StopAccepting();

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
  // Keeps the I/O threads running once the listener has closed, so that answers of requests still
  // in flight can be written.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{ioc.get_executor()};
  WorkerPool workers;
  WorkerPool routing_workers;
  WorkerPool listing_workers;
  Lane lane;          // on `workers`
  Lane routing_lane;  // on `routing_workers`
  Lane listing_lane;  // on `listing_workers`
  RequestRate rate;
  AnswerMemory answer_memory;
  InlineBudget inline_budget;
  // The acceptor and its retry timer are used on this strand only: accepting again after a
  // connection and closing at a stop run on different I/O threads otherwise.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  std::shared_ptr<ConnectionRegistry> registry;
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
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const tcp::endpoint& e) { return e.address().is_v4(); });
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
    impl->io_threads.emplace_back([raw = impl.get()] {
      NameThisThread("kindrel-rest-io");
      raw->RunIo();
    });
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

void HttpServer::Impl::StopAccepting() {
  stopping = true;
  asio::post(accept_strand, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    retry_timer.cancel();
  });
}

bool HttpServer::Drain(std::chrono::steady_clock::time_point deadline) {
  if (!impl_ || impl_->stopped) return true;
  impl_->StopAccepting();
  impl_->registry->BeginDrain();
  while (impl_->registry->Open() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kDrainPoll);
  }
  Stop();
  return true;
}

void HttpServer::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->StopAccepting();
  impl_->workers.Finish();
  impl_->routing_workers.Finish();
  impl_->listing_workers.Finish();
  impl_->keep_running.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->io_threads) t.join();
  impl_->Fail(Error("server stopped"));
}

}  // namespace kindrel::rest
