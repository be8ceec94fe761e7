#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::grpc_server {

// What the door's own listener lets in.
struct AcceptLimits {
  size_t max_connections = 4096;           // open connections in all
  size_t max_connections_per_peer = 1024;  // open connections from one address
  // A connection must have sent the HTTP/2 client preface within this time, else it is closed.
  std::chrono::milliseconds preface_timeout{10000};
  // Past this resident size of the process, the connection that has just sent the most is shut
  // down (0: never).
  uint64_t memory_budget_bytes = 0;
  // A connection that has sent this much since one of its calls last began, read a message or
  // ended is shut down (0: never): a header block that never ends starts no call.
  uint64_t most_bytes_without_progress = 0;
};

// What the listener has seen, for the metrics and the tests.
struct AcceptCounts {
  uint64_t accepted = 0;           // handed to the server
  uint64_t refused_over_cap = 0;   // closed at once: a cap was reached
  uint64_t closed_no_preface = 0;  // closed: no preface in time, or bytes that are no preface
  uint64_t descriptor_waits = 0;   // times accepting stopped for want of descriptors
  size_t open = 0;                 // handed over and not yet closed by the server
  size_t awaiting_preface = 0;     // accepted, the preface not yet all come
};

// The gRPC door's plain-TCP listener, run on a thread of its own: it caps connections in all and per
// peer address, closes those that send no HTTP/2 preface in time, and hands each other one to the
// server as its socket. When the process runs out of descriptors it stops accepting, tells the
// readiness state so, closes the oldest connections that have still not sent the preface to make
// room, and otherwise tries again every few milliseconds, so it accepts again as soon as descriptors
// are free.
class Acceptor {
 public:
  // Takes a connected, non-blocking socket that has sent the preface (not yet read).
  using Handoff = std::function<void(int fd)>;

  // Listens on "host:port" (an empty host: every interface; port 0: a free one).
  static Result<std::unique_ptr<Acceptor>> Open(const std::string& address, AcceptLimits limits, Handoff handoff);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  int Port() const;
  // Closes the listener and returns once no connection can be handed over any more; connections
  // already handed over are the server's.
  void Close();
  AcceptCounts Counts();
  struct State;

 private:
  explicit Acceptor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The runtime names the peer of a connection handed to it by its descriptor ("fd:12"): the address
// the listener accepted it from ("127.0.0.1:5000", "[::1]:5000"), or the name itself when no
// listener of this process handed over that descriptor.
std::string PeerOfConnection(std::string_view runtime_peer);

// Notes that a call of the connection the runtime names `runtime_peer` began or read a message.
void NoteProgress(std::string_view runtime_peer);

// What a connection may do in a second before it is shut down (0: no bound).
struct CallRates {
  uint64_t most_calls = 0;    // calls started
  uint64_t most_aborted = 0;  // calls that ended cancelled by the client or refused for want of threads
};

// Counts one call of the connection the runtime names `runtime_peer` (`aborted`: it ended cancelled
// by the client or refused RESOURCE_EXHAUSTED). A connection past a bound of `rates` within a
// second (sliding by whole seconds) is shut down: the runtime then closes it and cancels its calls.
// Returns true when this call did so.
bool CountCall(std::string_view runtime_peer, bool aborted, const CallRates& rates);

}  // namespace kindrel::grpc_server
