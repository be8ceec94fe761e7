/*
 * Binds a listening socket, accepts connections on a pool of I/O threads and gives each to a
 * session with a strand of its own. Listen resolves and binds before the I/O threads start, then
 * arms the first accept; each accept arms the next, directly or after a pause. The first failure
 * recorded is kept and wakes Wait. Stop and Drain both end accepting through a close posted to the
 * listener's strand; Stop also joins the I/O threads, so it must not be called from one of them.
 */
#include "httpd/server.hpp"

#include <netdb.h>

#include <algorithm>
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

#include "httpd/inline_budget.hpp"
#include "httpd/session.hpp"
#include "logging/logger.hpp"
#include "support/thread_name.hpp"

namespace kindrel::httpd {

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
  // The last colon splits, so the colons within "[::1]:80" stay with the host.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail(Error::InvalidArgument("address " + std::string(address) + ": missing port in address"));
  ListenAddress out{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  return out;
}

Result<unsigned short> PortNumber(const std::string& port) {
  // "host:" gives port 0, for which the system picks a free port; Server::Port tells which.
  if (port.empty()) return static_cast<unsigned short>(0);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The length is tested first, so stoul sees five digits at most and cannot throw for a number
    // out of range.
    if (port.size() > 5 || std::stoul(port) > 65535)
      return Fail(Error::InvalidArgument("address " + port + ": invalid port"));
    return static_cast<unsigned short>(std::stoul(port));
  }
  servent result{}, *found = nullptr;
  char buf[1024];
  // An unknown name may come back as success with a null `found`, so both are tested. The strings
  // of `result` lie in `buf`; the port is in network byte order.
  if (getservbyname_r(port.c_str(), "tcp", &result, buf, sizeof buf, &found) != 0 || found == nullptr)
    return Fail(Error::InvalidArgument("lookup tcp/" + port + ": unknown port"));
  return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
}

// How often a drain looks whether the last connection has closed.
constexpr std::chrono::milliseconds kDrainPoll{10};

bool Transient(const beast::error_code& ec) {
  // Errors that concern one connection or a shortage that may pass. ENFILE, the system-wide file
  // limit, is compared by number because asio names only the per-process one.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec.value() == ENFILE;
}

}  // namespace

// The state that the accept callbacks and I/O threads reach through a raw pointer, so it must live
// until Stop has joined them. Members are built in the order declared: the budget reads the
// options, the strand needs the context, and the acceptor and timer need the strand.
struct Server::Impl {
  Impl(std::shared_ptr<Door> d, ServerOptions o, std::string name)
      : door(std::move(d)),
        options(std::move(o)),
        io_thread_name(std::move(name)),
        inline_budget(std::max(1, options.io_threads)),
        accept_strand(asio::make_strand(ioc)),
        acceptor(accept_strand),
        retry_timer(accept_strand),
        registry(std::make_shared<ConnectionRegistry>(options.connections)) {}

  SessionContext Context() { return SessionContext{*door, inline_budget, options, registry}; }

  void Accept() {
    // The strand passed here becomes the new socket's executor; the callback itself runs on
    // accept_strand, the acceptor's own.
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, DoorSocket socket) {
      if (ec) return OnAcceptError(ec);
      retry_delay = std::chrono::milliseconds(0);
      if (registry->TryOpen()) {
        // Start captures a shared pointer to the session, which lives on through its pending
        // operations once this temporary one is gone.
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
        // After an exception run() may be entered again without a restart; it returns normally
        // once the context is stopped.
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
    // Closing the listener aborts the pending accept, which ends up here. A drain thus wakes Wait
    // when it begins, not when it is done.
    if (stopping) return Fail(Error::Internal("server stopped"));
    if (Transient(ec)) {
      // The pauses run 5, 10, 20 and so on to 640 ms, then stay at 1000; an accepted connection
      // sets them back to none.
      retry_delay = retry_delay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(retry_delay * 2, std::chrono::milliseconds(1000));
      retry_timer.expires_after(retry_delay);
      // The error is ignored: a wait cancelled by a stop calls Accept on the closed listener, and
      // that failure reaches the `stopping` branch above.
      retry_timer.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    Fail(Error::Internal("accept tcp " + LocalAddress() + ": " + ec.message()));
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
    // Later failures are dropped, so Wait reports the cause and not what followed from it.
    if (!failure) failure = std::move(e);
    cv.notify_all();
  }

  // Declared first, so that it outlives the sessions that the I/O context still holds.
  std::shared_ptr<Door> door;
  ServerOptions options;
  std::string io_thread_name;
  // Built for at least one thread, the same floor that Listen uses when it starts them.
  InlineBudget inline_budget;
  asio::io_context ioc;
  // Keeps the I/O threads running once the listener has closed, so that answers of requests still
  // in flight can be written.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{ioc.get_executor()};
  // The acceptor and its retry timer are used on this strand only: accepting again after a
  // connection and closing at a stop run on different I/O threads otherwise.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  std::shared_ptr<ConnectionRegistry> registry;
  std::chrono::milliseconds retry_delay{0};
  std::vector<std::thread> io_threads;
  // Written by the thread that stops the server and read on the accept strand, hence atomic.
  std::atomic<bool> stopping{false};
  // A plain bool: Stop and Drain are to be called by one thread at a time.
  bool stopped = false;
  // Guards `failure`.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> failure;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, std::shared_ptr<Door> door,
                                               ServerOptions options, std::string io_thread_name) {
  std::string shown(address.empty() ? kDefaultListenAddress : address);
  auto fail = [&](const std::string& why) {
    return kindrel::Fail(Error::Internal("listen tcp " + shown + ": " + why));
  };
  auto split = SplitAddress(shown);
  if (!split) return fail(split.error().message());
  auto port = PortNumber(split->port);
  if (!port) return fail(port.error().message());

  auto impl = std::make_unique<Impl>(std::move(door), std::move(options), std::move(io_thread_name));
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
    // A candidate whose bind failed leaves the acceptor open, and it must be closed before it can
    // be opened for another family.
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      failure = "socket: " + ec.message();
      continue;  // an address family the host lacks
    }
    // Must come before bind. Without it the system's default decides whether the IPv6 socket takes
    // IPv4 clients too.
    if (endpoint.address().is_v6() && split->host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      failure = "bind: " + ec.message();
      // For all interfaces a port in use ends the search, rather than falling back to IPv4 alone;
      // only a missing address family moves on. A named host has its next address tried, and the
      // last error is the one reported.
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

  // Armed before a thread runs the context, so nothing else touches the acceptor during this call.
  impl->Accept();
  // The raw pointer stays good when `impl` moves into the Server, as only its ownership moves.
  for (int i = 0; i < std::max(1, impl->options.io_threads); ++i)
    impl->io_threads.emplace_back([raw = impl.get()] {
      NameThisThread(raw->io_thread_name);
      raw->RunIo();
    });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  // 0 once the listener is closed.
  return ec ? 0 : ep.port();
}

Error Server::Wait() {
  std::unique_lock lock(impl_->mu);
  // The predicate catches a failure recorded before the wait began; as it is never cleared, later
  // calls return at once.
  impl_->cv.wait(lock, [&] { return impl_->failure.has_value(); });
  return *impl_->failure;
}

void Server::Impl::StopAccepting() {
  stopping = true;
  // Posted because the caller is on another thread than the strand that uses the acceptor and
  // timer.
  asio::post(accept_strand, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    retry_timer.cancel();
  });
}

bool Server::Drain(std::chrono::steady_clock::time_point deadline) {
  if (!impl_ || impl_->stopped) return true;
  impl_->StopAccepting();
  impl_->registry->BeginDrain();
  // Checked before the deadline, so a server with no open connections drains even when the
  // deadline has passed.
  while (impl_->registry->Open() > 0) {
    // The listener stays closed and the registry draining; the caller may drain again or call
    // Stop.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kDrainPoll);
  }
  Stop();
  return true;
}

void Server::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->StopAccepting();
  // The door stops while the I/O threads still run, so a handler that finishes now has a strand to
  // hand its answer to. ioc.stop() then cuts off what is not yet written.
  impl_->door->Stop();
  impl_->keep_running.reset();
  impl_->ioc.stop();
  // Waits for handlers running inline on these threads too.
  for (auto& t : impl_->io_threads) t.join();
  // Recorded here as well because ioc.stop() may leave the posted close unrun, and Wait would then
  // sleep on.
  impl_->Fail(Error::Internal("server stopped"));
}

}  // namespace kindrel::httpd
