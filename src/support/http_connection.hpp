#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace kindrel::http {

using Clock = std::chrono::steady_clock;

// An open TCP connection to a server (a non-blocking socket), closed when destroyed. Every wait on it
// ends at a deadline.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return fd_ >= 0; }

  // Errors name the failed step ("sending the request: Broken pipe", "time-out").
  Result<void> SendAll(std::string_view data, Clock::time_point deadline);
  // Whatever is there, at least one byte; 0 when the server has closed the connection.
  Result<size_t> ReceiveSome(char* data, size_t size, Clock::time_point deadline);
  // Whether a connection kept idle still looks usable: the server has neither closed it nor sent
  // anything unasked.
  bool StillIdle() const;
  // Whether the last failure of SendAll or ReceiveSome meant the server had dropped the connection
  // (reset or closed for writing), rather than a time-out.
  bool dropped() const { return dropped_; }

 private:
  int fd_ = -1;
  bool dropped_ = false;
};

// The error text of a wait that reached its deadline.
inline constexpr std::string_view kTimedOut = "time-out";

// Opens a connection to host:port: the name looked up, then each of its addresses tried in turn,
// all before the deadline.
Result<Connection> Connect(const std::string& host, const std::string& port, Clock::time_point deadline);

// Connections kept open between exchanges, by server ("host:port"), shared by every thread. The
// most recently used connection of a server is handed out first, so a steady load keeps as few
// connections as it has exchanges at once.
std::optional<Connection> TakeIdleConnection(std::string_view server);
void KeepIdleConnection(std::string server, Connection connection);

}  // namespace kindrel::http
