#include "servers/grpc/server/acceptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "metrics/metrics.hpp"
#include "servers/grpc/server/tcp_bytes.hpp"

namespace kindrel::grpc_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// How soon accepting is tried again once the process ran out of descriptors.
constexpr std::chrono::milliseconds kDescriptorRetry{50};
// Connections taken from the backlog in one go before other work of the thread gets a turn.
constexpr int kAcceptsPerTurn = 64;
// How often the listener looks at the process's memory and its connections' bytes.
constexpr std::chrono::milliseconds kSweepEvery{100};
// A connection is closed for the process's memory only when it sent at least this much since the
// sweep before (640 KB/s): the ones flooding, not those that happen to be open.
constexpr uint64_t kFloodBytesPerSweep = 64 * 1024;
// A connection whose calls get nowhere while at least kBackedUpBytes of what it sent wait unread, and
// kStuckBytes came since the last progress, is shut down once the sweeps that found it so outnumber
// those that did not by kBackedUpSweeps (a second): the runtime reads it ever more slowly, as a
// header block that never ends grows, so that its bytes received may stay under the bound on bytes
// without progress for as long as it floods.
constexpr uint64_t kBackedUpBytes = 16 * 1024;
constexpr uint64_t kStuckBytes = 256 * 1024;
constexpr int kBackedUpSweeps = 10;
// A connection refused over a cap looks for connections the runtime has closed at most this often.
constexpr std::chrono::milliseconds kReapAtMost{20};
// Out of descriptors, connections that have waited this long without sending the whole preface are
// closed to make room, oldest first and at most kShedAtOnce at a time: an honest client sends the
// preface as soon as it has connected.
constexpr std::chrono::milliseconds kShedAfter{250};
constexpr int kShedAtOnce = 64;
// A connection that has sent part of the preface is looked at again this often until the rest comes.
constexpr std::chrono::milliseconds kPrefaceLookEvery{10};

uint64_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Shuts a flooding connection down and throws away what it has sent that the runtime has not read
// yet: the runtime would otherwise still parse all of it (tens of thousands of streams in a full
// receive buffer), and reading what follows fails at once.
void CutOff(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  constexpr size_t kDiscardAtOnce = size_t{1} << 20;
  for (int i = 0; i < 64; ++i)
    if (::recv(fd, nullptr, kDiscardAtOnce, MSG_TRUNC | MSG_DONTWAIT) <= 0) break;
  metrics::CountFloodClosed(metrics::kGrpcDoor);
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// The descriptor's socket, so that a descriptor closed by the runtime and reused for another file
// is not taken for the connection it was.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::string PeerText(const sockaddr_storage& addr, std::string* ip) {
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
    *ip = text;
    return *ip + ":" + std::to_string(port);
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
  inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  port = ntohs(a->sin6_port);
  *ip = text;
  return "[" + *ip + "]:" + std::to_string(port);
}

// The connections that listeners of this process handed to the runtime, by descriptor.
struct Handed {
  Identity identity;
  Acceptor::State* owner = nullptr;
  std::string peer;
  std::string ip;
  struct Window {
    int64_t second = 0;  // the whole second the count belongs to
    uint64_t count = 0;
    uint64_t previous = 0;  // the second before
    // Counts one; whether the last second and a half (the previous one weighed half) exceed `most`.
    bool Exceeds(int64_t now, uint64_t most) {
      if (second != now) {
        previous = second + 1 == now ? count : 0;
        count = 0;
        second = now;
      }
      ++count;
      return most != 0 && count + previous / 2 > most;
    }
  };
  Window calls, aborted;
  uint64_t bytes_received = 0;  // as the last sweep found it
  // Bytes received as the first sweep after the last progress of a call found them, and whether a
  // call made progress since the last sweep.
  uint64_t progress_bytes = 0;
  bool progressed = false;
  int backed_up = 0;  // sweeps that found it backed up without progress, less those that did not
  bool shut_down = false;
};

struct Table {
  std::mutex mu;
  std::unordered_map<int, Handed> handed;
};

Table& Connections() {
  // Never destroyed: runtime threads may still look up a peer while the process ends.
  static Table* table = new Table;
  return *table;
}

std::optional<int> DescriptorOf(std::string_view runtime_peer) {
  if (!runtime_peer.starts_with("fd:")) return std::nullopt;
  int fd = -1;
  const char* begin = runtime_peer.data() + 3;
  const char* end = runtime_peer.data() + runtime_peer.size();
  auto [ptr, ec] = std::from_chars(begin, end, fd);
  if (ec != std::errc() || ptr != end || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

struct Acceptor::State : std::enable_shared_from_this<Acceptor::State> {
  AcceptLimits limits;
  Handoff handoff;
  asio::io_context io;
  // The thread runs until the listener is destroyed, whatever work is left.
  asio::executor_work_guard<asio::io_context::executor_type> running = asio::make_work_guard(io);
  tcp::acceptor listener{io};
  asio::steady_timer retry{io};
  asio::steady_timer sweep{io};
  std::thread thread;
  int port = 0;
  bool closed = false;  // io thread only
  uint64_t sweeps = 0;  // io thread only
  // A connection waiting for its preface: until it is handed over or closed it is this listener's,
  // with a deadline, and a timer that paces the looks at a preface that has come in part.
  struct Awaiting {
    uint64_t id = 0;
    tcp::socket socket;
    asio::steady_timer deadline;
    asio::steady_timer again;
    Clock::time_point since;
    std::string peer;
    std::string ip;
    Awaiting(asio::io_context& io, uint64_t id, std::string peer, std::string ip)
        : id(id), socket(io), deadline(io), again(io), since(Clock::now()), peer(std::move(peer)), ip(std::move(ip)) {}
    // Its wait, whichever is pending, then ends at once.
    void End() {
      boost::system::error_code ignored;
      deadline.cancel();
      again.cancel();
      socket.close(ignored);
    }
  };
  // Oldest first (io thread only). Close ends every one left, so that no wait for a preface outlives
  // the listener.
  std::map<uint64_t, std::shared_ptr<Awaiting>> awaiting;
  uint64_t next_awaiting = 0;

  // Handing a socket over runs the runtime's first reading of it on the calling thread, which a
  // connection flooding from its first bytes keeps for as long as it floods: each handover has a
  // thread of its own, so that the listener goes on accepting and watching meanwhile.
  std::mutex handoff_mu;
  std::condition_variable handoff_done;
  std::map<int, bool> handing;  // descriptors being handed over (true: shut down by Close)
  bool handoff_closed = false;

  // Guarded by Connections().mu.
  AcceptCounts counts;
  size_t pending = 0;
  std::map<std::string, size_t> per_ip;
  bool waiting_for_descriptors = false;
  Clock::time_point last_reap{};

  // Forgets connections the runtime has closed. Connections().mu held.
  void ReapLocked() {
    auto& table = Connections().handed;
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.owner == this && IdentityOf(it->first) != it->second.identity) {
        ForgetLocked(it->second.ip);
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  }
  void ForgetLocked(const std::string& ip) {
    if (counts.open > 0) --counts.open;
    if (auto at = per_ip.find(ip); at != per_ip.end() && --at->second == 0) per_ip.erase(at);
  }
  bool RoomLocked(const std::string& ip) {
    auto room = [&] {
      const auto at = per_ip.find(ip);
      const size_t of_ip = at == per_ip.end() ? 0 : at->second;
      return counts.open + pending < limits.max_connections && of_ip < limits.max_connections_per_peer;
    };
    if (room()) return true;
    // Looking at every connection costs a system call each: a flood of connections past a cap
    // would make that thousands per connection refused, with the listener's next ones waiting.
    const auto now = Clock::now();
    if (now - last_reap < kReapAtMost) return false;
    last_reap = now;
    ReapLocked();
    return room();
  }

  void SetAccepting(bool accepting) {
    {
      std::lock_guard lock(Connections().mu);
      if (waiting_for_descriptors == !accepting) return;
      waiting_for_descriptors = !accepting;
      if (!accepting) ++counts.descriptor_waits;
    }
    metrics::SetDoorAccepting(metrics::kGrpcDoor, accepting);
  }

  void WaitForConnections() {
    if (closed) return;
    listener.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->AcceptReady();
    });
  }

  void AcceptReady() {
    if (closed) return;
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd =
          ::accept4(listener.native_handle(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        SetAccepting(true);
        Admit(fd, addr);
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // The kernel gives a descriptor before it looks for a connection: there are some again.
        SetAccepting(true);
        WaitForConnections();
        return;
      }
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (OutOfDescriptors(error)) {
        SetAccepting(false);
        // Descriptors held by connections that never sent a preface are the flood's: closing them
        // lets the connections behind them in.
        if (ShedAwaiting()) continue;
      }
      retry.expires_after(kDescriptorRetry);
      retry.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->AcceptReady();
      });
      return;
    }
    asio::post(io, [self = shared_from_this()] { self->AcceptReady(); });
  }

  // Closes the oldest connections that have waited kShedAfter without sending the whole preface;
  // whether it closed any. Their waits then end and count them.
  bool ShedAwaiting() {
    const auto now = Clock::now();
    int shed = 0;
    for (auto it = awaiting.begin(); it != awaiting.end() && shed < kShedAtOnce;) {
      if (now - it->second->since < kShedAfter) break;
      it->second->End();
      it = awaiting.erase(it);
      ++shed;
    }
    return shed > 0;
  }

  void Admit(int fd, const sockaddr_storage& addr) {
    std::string ip;
    std::string peer = PeerText(addr, &ip);
    {
      std::lock_guard lock(Connections().mu);
      if (!RoomLocked(ip)) {
        ++counts.refused_over_cap;
        ::close(fd);
        return;
      }
      ++pending;
      ++per_ip[ip];
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto waiting = std::make_shared<Awaiting>(io, next_awaiting++, std::move(peer), ip);
    boost::system::error_code ec;
    waiting->socket.assign(addr.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
    if (ec) {
      ::close(fd);
      Unpend(ip, false);
      return;
    }
    waiting->deadline.expires_after(limits.preface_timeout);
    // The pending wait for bytes (or for the next look) then ends and counts the connection.
    waiting->deadline.async_wait([weak = std::weak_ptr<Awaiting>(waiting)](boost::system::error_code ec) {
      if (auto waiting = weak.lock(); waiting && !ec) waiting->End();
    });
    awaiting.emplace(waiting->id, waiting);
    AwaitPreface(std::move(waiting));
  }

  void Unpend(const std::string& ip, bool no_preface) {
    std::lock_guard lock(Connections().mu);
    --pending;
    if (no_preface) ++counts.closed_no_preface;
    if (auto at = per_ip.find(ip); at != per_ip.end() && --at->second == 0) per_ip.erase(at);
  }

  // Closed by its deadline, to make room or by Close (which counts none as without a preface).
  void Ended(const std::shared_ptr<Awaiting>& waiting, bool no_preface) {
    awaiting.erase(waiting->id);
    waiting->End();
    Unpend(waiting->ip, no_preface && !closed);
  }

  // The connection is handed over once the whole preface has come; before that it costs the
  // runtime nothing.
  void AwaitPreface(std::shared_ptr<Awaiting> waiting) {
    waiting->socket.async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), waiting](boost::system::error_code ec) {
          if (ec || !waiting->socket.is_open()) return self->Ended(waiting, true);
          char buf[kPreface.size()];
          const ssize_t n = ::recv(waiting->socket.native_handle(), buf, sizeof buf, MSG_PEEK);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) return self->AwaitPreface(waiting);
          const bool so_far = n > 0 && std::string_view(buf, static_cast<size_t>(n)) == kPreface.substr(0, n);
          if (!so_far) return self->Ended(waiting, true);
          if (static_cast<size_t>(n) < kPreface.size()) {
            // The bytes that came stay unread, so the socket stays readable: look again a little later
            // rather than at once, over and over.
            waiting->again.expires_after(kPrefaceLookEvery);
            waiting->again.async_wait([self, waiting](boost::system::error_code ec) {
              if (ec || !waiting->socket.is_open()) return self->Ended(waiting, true);
              self->AwaitPreface(waiting);
            });
            return;
          }
          self->awaiting.erase(waiting->id);
          waiting->deadline.cancel();
          if (self->closed) return self->Ended(waiting, false);  // the server may be shutting down
          boost::system::error_code released;
          const int fd = waiting->socket.release(released);
          if (released) return self->Ended(waiting, true);
          self->HandOver(fd, waiting->peer, waiting->ip);
        });
  }

  void HandOver(int fd, std::string peer, std::string ip) {
    const auto identity = IdentityOf(fd);
    {
      std::lock_guard lock(Connections().mu);
      --pending;
      ++counts.accepted;
      ++counts.open;
      auto& table = Connections().handed;
      if (auto old = table.find(fd); old != table.end()) {
        // The runtime closed the connection that had this descriptor before.
        if (old->second.owner != nullptr) old->second.owner->ForgetLocked(old->second.ip);
        table.erase(old);
      }
      Handed handed;
      handed.identity = identity.value_or(Identity{});
      handed.owner = this;
      handed.peer = std::move(peer);
      handed.ip = std::move(ip);
      table.emplace(fd, std::move(handed));
    }
    {
      std::lock_guard lock(handoff_mu);
      if (handoff_closed) {
        ::close(fd);
        return;
      }
      handing.emplace(fd, false);
    }
    std::thread([self = shared_from_this(), fd] {
      pthread_setname_np(pthread_self(), "kindrel-handoff");
      self->handoff(fd);
      std::lock_guard lock(self->handoff_mu);
      self->handing.erase(fd);
      self->handoff_done.notify_all();
    }).detach();
  }

  // No socket is handed over after this returns. A handover that the first bytes of its connection
  // keep longer than a second is cut short: the server is going away.
  void CloseHandoffs() {
    std::unique_lock lock(handoff_mu);
    handoff_closed = true;
    if (handoff_done.wait_for(lock, std::chrono::seconds(1), [&] { return handing.empty(); })) return;
    for (auto& [fd, cut] : handing) {
      if (!cut) ::shutdown(fd, SHUT_RDWR);
      cut = true;
    }
    handoff_done.wait(lock, [&] { return handing.empty(); });
  }

  // Past the memory budget, every connection that has sent a lot since the last sweep is shut
  // down: the runtime queues the calls of a flood of streams opened and reset at once faster than it
  // answers them, and buffers a header block that never ends, without a bound of its own on either.
  // A connection that keeps sending while none of its calls gets anywhere is shut down whatever the
  // memory: the runtime parses a header block that never ends again with every frame that adds to
  // it, which takes its threads from every other connection long before the memory runs out.
  void WatchLocked() {
    const bool over = limits.memory_budget_bytes != 0 && ResidentBytes() > limits.memory_budget_bytes;
    for (auto& [fd, handed] : Connections().handed) {
      if (handed.owner != this) continue;
      const uint64_t now = BytesReceived(fd);
      const uint64_t sent = now > handed.bytes_received ? now - handed.bytes_received : 0;
      // A call made progress since the last sweep: what came until now is accounted for.
      if (handed.progressed) {
        handed.progress_bytes = now;
        handed.progressed = false;
      }
      handed.bytes_received = now;
      if (handed.shut_down || IdentityOf(fd) != handed.identity) continue;
      const bool flooding = over && sent >= kFloodBytesPerSweep;
      const uint64_t without = now > handed.progress_bytes ? now - handed.progress_bytes : 0;
      const bool bounded = limits.most_bytes_without_progress != 0;
      // Backed up more often than not since its last progress: the runtime does not get through it.
      if (!bounded || without < kStuckBytes) handed.backed_up = 0;
      else if (BytesUnread(fd) >= kBackedUpBytes) ++handed.backed_up;
      else if (handed.backed_up > 0) --handed.backed_up;
      const bool stuck = bounded &&
                         (without > limits.most_bytes_without_progress || handed.backed_up >= kBackedUpSweeps);
      if (!flooding && !stuck) continue;
      handed.shut_down = true;
      CutOff(fd);
    }
  }

  void Sweep() {
    sweep.expires_after(kSweepEvery);
    sweep.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->closed) return;
      {
        std::lock_guard lock(Connections().mu);
        if (++self->sweeps % 10 == 0) self->ReapLocked();
        self->WatchLocked();
      }
      self->Sweep();
    });
  }

  void CloseOnThread() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    listener.close(ignored);
    retry.cancel();
    sweep.cancel();
    // Their waits end with this, each dropping what it holds of the listener.
    for (const auto& [id, waiting] : awaiting) waiting->End();
    awaiting.clear();
    std::lock_guard lock(Connections().mu);
    // Connections already handed over stay the runtime's; they are no longer this listener's.
    for (auto& [fd, handed] : Connections().handed)
      if (handed.owner == this) handed.owner = nullptr;
  }
};

Result<std::unique_ptr<Acceptor>> Acceptor::Open(const std::string& address, AcceptLimits limits, Handoff handoff) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Fail(Error::InvalidArgument("no port in " + address));
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size())
    return Fail(Error::InvalidArgument("bad port in " + address));

  // A cap past what the process may open could never bite: keep a quarter of the descriptors for
  // the rest of the service.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY)
    limits.max_connections = std::min<size_t>(limits.max_connections, std::max<size_t>(1, nofile.rlim_cur / 4 * 3));

  auto state = std::make_shared<State>();
  state->limits = limits;
  state->handoff = std::move(handoff);
  boost::system::error_code error;
  asio::ip::address ip = host.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                      : asio::ip::make_address(host, error);
  if (error) {  // a host name: its first address
    tcp::resolver resolver(state->io);
    auto found = resolver.resolve(host, port_text, error);
    if (error || found.empty()) return Fail(Error::Internal(address + ": " + (error ? error.message() : "no address")));
    ip = found.begin()->endpoint().address();
    error.clear();
  }
  const tcp::endpoint endpoint(ip, port);
  state->listener.open(endpoint.protocol(), error);
  if (!error && ip.is_v6() && host.empty()) state->listener.set_option(asio::ip::v6_only(false), error);
  if (!error) state->listener.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state->listener.bind(endpoint, error);
  if (!error) state->listener.listen(asio::socket_base::max_listen_connections, error);
  if (!error) state->listener.non_blocking(true, error);
  if (error) return Fail(Error::Internal(address + ": " + error.message()));
  state->port = state->listener.local_endpoint().port();
  metrics::SetDoorAccepting(metrics::kGrpcDoor, true);
  state->WaitForConnections();
  state->Sweep();
  state->thread = std::thread([state] {
    pthread_setname_np(pthread_self(), "kindrel-accept");
    state->io.run();
  });
  return std::unique_ptr<Acceptor>(new Acceptor(state));
}

Acceptor::~Acceptor() {
  Close();
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  // What Close cancelled may not have run yet: each holds the listener's state, which would then
  // never be freed, nor the sockets it holds closed.
  state_->running.reset();
  state_->io.restart();
  state_->io.poll();
  std::lock_guard lock(Connections().mu);
  for (auto& [fd, handed] : Connections().handed)
    if (handed.owner == state_.get()) handed.owner = nullptr;
}

int Acceptor::Port() const { return state_->port; }

void Acceptor::Close() {
  // Waits until the listener is closed, so that no connection is handed over after this returns
  // (the server may be shutting down).
  if (state_->thread.get_id() == std::this_thread::get_id() || state_->io.stopped()) {
    state_->CloseOnThread();
    state_->CloseHandoffs();
    return;
  }
  std::promise<void> done;
  auto closed = done.get_future();
  asio::post(state_->io, [state = state_, &done] {
    state->CloseOnThread();
    done.set_value();
  });
  closed.wait();
  state_->CloseHandoffs();
}

AcceptCounts Acceptor::Counts() {
  std::lock_guard lock(Connections().mu);
  state_->ReapLocked();
  AcceptCounts counts = state_->counts;
  counts.awaiting_preface = state_->pending;
  return counts;
}

std::string PeerOfConnection(std::string_view runtime_peer) {
  const auto fd = DescriptorOf(runtime_peer);
  if (!fd) return std::string(runtime_peer);
  std::lock_guard lock(Connections().mu);
  const auto& table = Connections().handed;
  const auto at = table.find(*fd);
  if (at == table.end()) return std::string(runtime_peer);
  return at->second.peer;
}

void NoteProgress(std::string_view runtime_peer) {
  const auto fd = DescriptorOf(runtime_peer);
  if (!fd) return;
  std::lock_guard lock(Connections().mu);
  auto& table = Connections().handed;
  if (const auto at = table.find(*fd); at != table.end()) at->second.progressed = true;
}

bool CountCall(std::string_view runtime_peer, bool aborted, const CallRates& rates) {
  const auto fd = DescriptorOf(runtime_peer);
  if (!fd) return false;
  const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  std::lock_guard lock(Connections().mu);
  auto& table = Connections().handed;
  const auto at = table.find(*fd);
  if (at == table.end()) return false;
  Handed& c = at->second;
  c.progressed = true;
  bool over = c.calls.Exceeds(second, rates.most_calls);
  if (aborted) over = c.aborted.Exceeds(second, rates.most_aborted) || over;
  if (c.shut_down || !over) return false;
  // Still the connection that was handed over with this descriptor: shut it down.
  if (IdentityOf(*fd) != c.identity) return false;
  c.shut_down = true;
  CutOff(*fd);
  return true;
}

}  // namespace kindrel::grpc_server
