/*
 * Runs a small HTTP server on its own thread that takes one connection at a time, reads one
 * request, answers it with the status currently set and closes the connection. The constructor
 * binds a free loopback port and starts Serve; the destructor sets the stop flag and joins the
 * thread. Serve appends each request to a list under a mutex and signals a condition variable, and
 * the test thread reads copies of that list or waits on it with a predicate.
 */
#include "receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace kindrel::events::testing {

// The search key starts with a newline, so a name matches at the start of a line and not inside a
// value. The name must be given in lower case, as Serve stores them; an absent header gives an
// empty string.
std::string Received::Header(const std::string& lower_name) const {
  const std::string key = "\n" + lower_name + ":";
  auto at = headers.find(key);
  if (at == std::string::npos) return "";
  auto start = headers.find_first_not_of(' ', at + key.size());
  auto end = headers.find("\r\n", start);
  return headers.substr(start, end - start);
}

Receiver::Receiver() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

Receiver::~Receiver() {
  stop_ = true;
  // The join comes before the close, so that Serve never polls a closed descriptor.
  thread_.join();
  ::close(fd_);
}

std::vector<Received> Receiver::All() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Received> Receiver::Accepted() const {
  auto all = All();
  std::erase_if(all, [](const Received& r) { return r.answered < 200 || r.answered >= 300; });
  return all;
}

bool Receiver::WaitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate runs with the mutex held, so it must use its argument and not call All or
  // Accepted, which would lock again.
  return cv_.wait_for(lock, limit, [&] { return done(received_); });
}

void Receiver::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice the stop flag when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[8192];
    size_t header_end = std::string::npos;
    size_t want = 0;
    while (true) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
        std::string lower = in.substr(0, header_end);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        auto cl = lower.find("\ncontent-length:");
        // The 16 is the length of the searched text with its newline and colon; stoul skips the
        // blank after it and stops at the line's end.
        want = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 16));
      }
      if (header_end != std::string::npos && in.size() >= header_end + 4 + want) break;
    }
    if (header_end != std::string::npos) {
      Received r;
      r.headers = in.substr(0, header_end + 2);
      // Names lower-cased, values kept.
      for (size_t line = r.headers.find("\r\n"); line != std::string::npos; line = r.headers.find("\r\n", line + 2)) {
        for (size_t i = line + 2; i < r.headers.size() && r.headers[i] != ':'; ++i)
          r.headers[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(r.headers[i])));
      }
      r.body = in.substr(header_end + 4, want);
      r.answered = status_;
      const std::string answer = "HTTP/1.1 " + std::to_string(r.answered) +
                                 " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(r));
      }
      cv_.notify_all();
    }
    ::close(c);
  }
}

}  // namespace kindrel::events::testing
