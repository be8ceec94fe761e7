#include "support/http_connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "support/resolver.hpp"

namespace kindrel::http {
namespace {

// Idle connections kept for reuse: enough for every worker of both doors; beyond it the oldest is
// closed.
constexpr size_t kMaxIdleConnections = 128;
// A connection idle for longer is closed rather than reused: servers drop idle connections after a
// while, and one dropped without a word would cost an exchange.
constexpr auto kMaxIdleTime = std::chrono::seconds(118);

std::string SystemText(int error) { return std::generic_category().message(error); }

// Waits until the socket is ready for `events` or the deadline passes: > 0 ready, 0 time-out,
// < 0 failure (errno set).
int Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) return r;
  }
}

Result<Addresses> Resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // An address needs no lookup.
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc == 0) return Addresses(list);
  if (rc != EAI_NONAME) return Fail(Error::InvalidArgument("cannot use the address " + host + ": " + gai_strerror(rc)));

  hints.ai_flags = AI_NUMERICSERV;
  return SharedResolver().Lookup(host, port, hints, deadline);
}

// One address: a time-out, a refusal or any other failure is an error naming it.
Result<Connection> ConnectTo(const addrinfo& address, Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::Internal("cannot open a socket: " + SystemText(errno)));
  Connection connection(fd);
  // The request goes out in one piece; waiting to gather more would only delay it.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return connection;
  if (errno != EINPROGRESS) return Fail(Error::Unavailable(SystemText(errno)));
  const int ready = Wait(fd, POLLOUT, deadline);
  if (ready == 0) return Fail(Error::Unavailable(std::string(kTimedOut)));
  if (ready < 0) return Fail(Error::Unavailable(SystemText(errno)));
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return Fail(Error::Unavailable(SystemText(error)));
  return connection;
}

struct Idle {
  std::string server;
  Connection connection;
  Clock::time_point since;
};

class IdlePool {
 public:
  std::optional<Connection> Take(std::string_view server) {
    std::vector<Idle> stale;  // closed once the lock is released
    std::optional<Connection> found;
    {
      std::lock_guard lock(mu_);
      const auto oldest_kept = Clock::now() - kMaxIdleTime;
      for (size_t i = idle_.size(); i-- > 0 && !found;) {
        if (idle_[i].server != server) continue;
        if (idle_[i].since >= oldest_kept) found = std::move(idle_[i].connection);
        else stale.push_back(std::move(idle_[i]));
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    return found;
  }

  void Keep(std::string server, Connection connection) {
    std::optional<Idle> evicted;  // closed once the lock is released
    std::lock_guard lock(mu_);
    if (idle_.size() >= kMaxIdleConnections) {
      evicted = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    idle_.push_back(Idle{std::move(server), std::move(connection), Clock::now()});
  }

 private:
  std::mutex mu_;
  std::vector<Idle> idle_;  // the most recently kept last
};

IdlePool& Pool() {
  // Never destroyed: a detached thread may still hand a connection back while the process ends.
  static IdlePool* pool = new IdlePool;
  return *pool;
}

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    dropped_ = other.dropped_;
  }
  return *this;
}

Result<void> Connection::SendAll(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      dropped_ = errno == EPIPE || errno == ECONNRESET;
      return Fail(Error::Unavailable("sending the request: " + SystemText(errno)));
    }
    const int ready = Wait(fd_, POLLOUT, deadline);
    if (ready == 0) return Fail(Error::Unavailable("sending the request: " + std::string(kTimedOut)));
    if (ready < 0) return Fail(Error::Unavailable("sending the request: " + SystemText(errno)));
  }
  return {};
}

Result<size_t> Connection::ReceiveSome(char* data, size_t size, Clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n >= 0) {
      dropped_ = n == 0;
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      dropped_ = errno == ECONNRESET;
      return Fail(Error::Unavailable("reading the answer: " + SystemText(errno)));
    }
    const int ready = Wait(fd_, POLLIN, deadline);
    if (ready == 0) return Fail(Error::Unavailable("reading the answer: " + std::string(kTimedOut)));
    if (ready < 0) return Fail(Error::Unavailable("reading the answer: " + SystemText(errno)));
  }
}

bool Connection::StillIdle() const {
  char byte;
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Result<Connection> Connect(const std::string& host, const std::string& port, Clock::time_point deadline) {
  auto addresses = Resolve(host, port, deadline);
  if (!addresses) return std::unexpected(addresses.error());
  std::string failure = "no address";
  for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
    auto connection = ConnectTo(*a, deadline);
    if (connection) return connection;
    failure = connection.error().message();
    if (Clock::now() >= deadline) break;
  }
  return Fail(Error::Unavailable("cannot connect to " + host + " port " + port + ": " + failure));
}

std::optional<Connection> TakeIdleConnection(std::string_view server) {
  while (auto connection = Pool().Take(server))
    if (connection->StillIdle()) return connection;
  return std::nullopt;
}

void KeepIdleConnection(std::string server, Connection connection) {
  Pool().Keep(std::move(server), std::move(connection));
}

}  // namespace kindrel::http
