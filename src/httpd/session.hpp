#pragma once

// One HTTP/1.1 connection: reads requests one after the other under their deadlines, serves each
// through the door (on the I/O thread when the budget allows, else on one of the door's workers)
// and writes the answers back in order.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "httpd/connection_registry.hpp"
#include "httpd/door_stream.hpp"
#include "httpd/inline_budget.hpp"
#include "httpd/request_framing.hpp"
#include "httpd/server.hpp"
#include "httpd/wire_answer.hpp"

namespace kindrel::httpd {

// What every session of one server shares.
struct SessionContext {
  Door& door;
  InlineBudget& inline_budget;  // handlers that run on the I/O thread that read their request
  const ServerOptions& options;
  std::shared_ptr<ConnectionRegistry> registry;  // counts this session in from construction to destruction
};

class Session : public IdleConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(DoorSocket socket, const SessionContext& context);
  ~Session() override;

  // Shakes hands first when the door speaks TLS.
  void Start();
  void Evict() override;

 private:
  // Waits, idle and evictable, for the first bytes of the next request (unless they already came).
  void AwaitRequest(std::chrono::milliseconds deadline);
  void OnFirstBytes(const boost::beast::error_code& ec, std::size_t bytes);
  void ReadHeader();
  void OnHeader(const boost::beast::error_code& ec);
  void ReadBody();
  void OnRequest(const boost::beast::error_code& ec);
  void OnReadError(const boost::beast::error_code& ec);
  // Writes an answer in its wire form, then waits for the next request or closes.
  void Write(WireAnswer answer);
  void WriteThenClose(WireAnswer answer);
  template <class Then>
  void Send(WireAnswer answer, Then then);
  // Answers the door's own refusal under load: `status` with Retry-After, the connection kept.
  void Busy(unsigned status, unsigned version, bool keep_alive, int retry_after);
  // Whether the client has closed its side (or the connection broke); asked from any thread while
  // a handler runs, when nothing else uses the socket.
  bool ClientGone() const;
  void GiveBackAnswer();
  void Linger();
  void Drain();
  void Close();

  // The deadline of the step under way (handshake, header, body, answer, idle wait, linger): when
  // it passes, the connection is closed and the operation waiting on it ends with an error. One
  // timer serves them all: it stays armed for the nearest deadline and is moved only when a nearer
  // one is set, where a timer started and cancelled around every read and write would cost two
  // more completions per request.
  void ExpiresAfter(std::chrono::milliseconds after);
  void ExpiresNever();
  void ArmDeadline(std::chrono::steady_clock::time_point at);
  void OnDeadline(std::chrono::steady_clock::time_point armed_for);

  DoorStream stream_;
  boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                    DoorStrand>
      deadline_timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point armed_for_ = std::chrono::steady_clock::time_point::max();  // max: not armed
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  SessionContext context_;
  bool awaiting_ = false;      // idle between requests: the first bytes of the next one have not come
  bool kept_alive_ = false;    // an answer has been written and the connection kept open
  size_t lingered_ = 0;        // bytes read and dropped after a refusal
  std::string peer_;           // the client's "address:port", once known
  WireAnswer answer_;          // the answer being written
  size_t answer_counted_ = 0;  // its bytes counted in the answer memory
  std::string counted_for_;    // the account they are counted under
  int fd_ = -1;                // the socket's descriptor, for ClientGone
  // Ends a request's wait for a worker at the queue time-out.
  std::optional<boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>, DoorStrand>>
      queue_timer_;
  bool identified_ = false;  // counted under the account of a request
};

}  // namespace kindrel::httpd
