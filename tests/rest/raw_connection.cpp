#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kindrel::rest::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, otherwise both destructors would close the same number.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
    // closed peer would raise SIGPIPE and end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// The empty ending switches off the check for a whole answer, so only closing or the deadline
// stops the read.
RawConnection::Received RawConnection::ReadUntilClosed(std::chrono::milliseconds wait) { return ReadUntil("", wait); }

namespace {

// True when `bytes` holds a whole answer whose body ends with `end`.
bool Complete(const std::string& bytes, const std::string& end) {
  // The size check keeps `end` from matching inside the headers: with the blank line at 40 and a
  // 2-byte ending, at least 46 bytes are needed.
  const size_t header_end = bytes.find("\r\n\r\n");
  return header_end != std::string::npos && bytes.size() >= header_end + 4 + end.size() && bytes.ends_with(end);
}

}  // namespace

RawConnection::Received RawConnection::ReadUntil(const std::string& body_end, std::chrono::milliseconds wait) {
  Received out;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char chunk[65536];
  while (fd_ >= 0) {
    if (!body_end.empty() && Complete(out.bytes, body_end)) return out;
    // Recomputed on each pass, so a peer that trickles bytes cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return out;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

std::string PlainGet(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

}  // namespace kindrel::rest::testing
