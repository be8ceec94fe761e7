#pragma once

// A plain TCP connection to a loopback port for tests that send what no honest client sends:
// partial requests, silence, floods of connections.

#include <chrono>
#include <string>

namespace kindrel::rest::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the peer has closed or reset the connection.
  bool Send(const std::string& bytes);

  struct Received {
    std::string bytes;
    bool closed = false;  // the peer closed (or reset) the connection before the time was up
  };
  // Reads until the peer closes or `wait` has passed.
  Received ReadUntilClosed(std::chrono::milliseconds wait);
  // Reads until `bytes` holds a whole answer whose body ends with `body_end`, the peer closes, or
  // `wait` passes.
  Received ReadUntil(const std::string& body_end, std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

// A request without body, kept alive.
std::string PlainGet(const std::string& target);

}  // namespace kindrel::rest::testing
