#include "httpd/session.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "logging/logger.hpp"
#include "support/json_writer.hpp"

namespace kindrel::httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::chrono::milliseconds kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 4 << 20;

// An answer after which the connection closes, in its wire form.
WireAnswer ClosingAnswer(http::status status, unsigned version, std::string body, std::string_view content_type) {
  http::response<http::string_body> res(status, version);
  res.set(http::field::date, HttpDate());
  res.set(http::field::content_type, content_type);
  res.set(http::field::connection, "close");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  return SerializedAnswer(res);
}

// The protocol's own refusals carry their status line as plain text; 413 keeps the API's JSON text.
WireAnswer Refusal(http::status status, unsigned version) {
  if (status == http::status::payload_too_large) {
    std::string body;
    json::AppendQuoted(body, kBodyTooLarge, true);
    body.push_back('\n');
    return ClosingAnswer(status, version, std::move(body), kJsonContentType);
  }
  std::string line = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  return ClosingAnswer(status, version, std::move(line), kPlainText);
}

Request ToRequest(http::request<http::string_body>&& req, bool& target_ok) {
  Request r;
  r.method = std::string(req.method_string());
  r.request_uri = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  target_ok = SplitTarget(r.request_uri, r);
  r.body = std::move(req.body());
  return r;
}

// "address:port" of the peer ("[v6]:port" for IPv6), "" once the socket is gone.
std::string PeerAddress(const DoorSocket& socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  const auto address = peer.address();
  std::string host = address.to_string();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    host = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  else if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(peer.port());
}

}  // namespace

Session::Session(DoorSocket socket, const SessionContext& context)
    : stream_(std::move(socket), context.options.tls.get()),
      deadline_timer_(stream_.get_executor()),
      buffer_(ReadBufferBytes({context.options.header_limit, context.options.body_limit})),
      context_(context) {}

Session::~Session() {
  GiveBackAnswer();
  context_.registry->Closed(*this);
}

void Session::Start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->ExpiresAfter(self->context_.options.header_timeout);
    self->stream_.async_handshake([self](const beast::error_code& ec) {
      if (ec) return self->Close();  // not TLS, an untrusted peer, or too slow
      self->AwaitRequest(self->context_.options.header_timeout);
    });
  });
}

void Session::Evict() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->awaiting_) self->Close();
  });
}

void Session::AwaitRequest(std::chrono::milliseconds deadline) {
  if (buffer_.size() > 0) return ReadHeader();  // the next request came with the last one
  // A server that drains keeps no connection waiting for another request.
  if (!context_.registry->MarkIdle(shared_from_this())) return Close();
  awaiting_ = true;
  ExpiresAfter(deadline);
  stream_.async_read_some(
      buffer_.prepare(beast::read_size(buffer_, 4096)),
      [self = shared_from_this()](beast::error_code ec, size_t bytes) { self->OnFirstBytes(ec, bytes); });
}

void Session::OnFirstBytes(const beast::error_code& ec, size_t bytes) {
  awaiting_ = false;
  context_.registry->MarkBusy(*this);
  if (ec) return Close();  // silent, idle too long, or evicted
  buffer_.commit(bytes);
  ReadHeader();
}

void Session::ReadHeader() {
  parser_.emplace();
  ApplyLimits(*parser_, {context_.options.header_limit, context_.options.body_limit});
  // A fresh connection's header deadline runs from its acceptance; a kept-alive one's from its first bytes.
  if (kept_alive_) ExpiresAfter(context_.options.header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(const beast::error_code& ec) {
  if (ec) return OnReadError(ec);
  auto& header = parser_->get();
  if (!FramingAcceptable(header)) return WriteThenClose(Refusal(http::status::bad_request, header.version()));
  // A request without a body is whole once its header is: no read, no body deadline.
  if (parser_->is_done()) return OnRequest({});
  ExpiresAfter(context_.options.body_timeout);
  if (beast::iequals(header[http::field::expect], "100-continue")) {
    auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header.version());
    http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code wec, size_t) {
      if (wec) return self->Close();
      self->ReadBody();
    });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
}

void Session::OnReadError(const beast::error_code& ec) {
  auto status = StatusForReadError(ec);
  if (!status) return Close();
  WriteThenClose(Refusal(*status, 11));
}

void Session::OnRequest(const beast::error_code& ec) {
  if (ec) return OnReadError(ec);
  http::request<http::string_body> req = parser_->release();
  parser_.reset();
  const unsigned version = req.version();
  const bool keep_alive = req.keep_alive();
  const bool head = req.method() == http::verb::head;
  bool target_ok = false;
  auto api_request = std::make_shared<Request>(ToRequest(std::move(req), target_ok));
  // The peer of a connection never changes; its text is made once.
  if (peer_.empty()) peer_ = PeerAddress(stream_.socket());
  api_request->remote_address = peer_;
  if (!target_ok) return WriteThenClose(Refusal(http::status::bad_request, version));
  // The request is counted under its account: its connection once, then the request against the
  // account's rate.
  const std::string account = context_.door.AccountOf(*api_request);
  if (!account.empty() && !identified_) {
    if (!context_.registry->Identify(*this, account)) return Busy(503, version, false, 1);
    identified_ = true;
  }
  if (!account.empty()) {
    if (const int wait = context_.door.RateWait(account); wait > 0) return Busy(429, version, keep_alive, wait);
  }
  // The handler's own waits have deadlines of their own; none runs on the connection meanwhile.
  ExpiresNever();
  if (fd_ < 0) fd_ = stream_.socket().native_handle();
  std::weak_ptr<Session> weak = shared_from_this();
  api_request->client_gone = [weak] {
    auto self = weak.lock();
    return !self || self->ClientGone();
  };
  // The door decides where the handler runs: on this I/O thread while the inline budget allows and
  // the door lets it, else on one of the door's workers; the answer comes back to this
  // connection's strand either way. Work that waits for a worker waits as a job, holding no thread;
  // a client that has gone meanwhile is not served.
  auto handle = [self = shared_from_this(), api_request, version, keep_alive, head, account](bool queued) {
    if (queued && self->ClientGone()) {
      asio::dispatch(self->stream_.get_executor(), [self] { self->Close(); });
      return;
    }
    Served served;
    try {
      const AnswerForm form{.version = version, .head = head, .keep_alive = [&self, keep_alive] {
                              return keep_alive && !self->context_.registry->Draining();
                            }};
      served = self->context_.door.Serve(*api_request, account, form);
    } catch (const std::exception& e) {
      logging::Error(kRequestFailed, e.what());
      served = Served{.answer = Refusal(http::status::internal_server_error, version), .keep_alive = false};
    }
    // Run at once when the handler ran on this connection's strand; queued there from a worker.
    asio::dispatch(self->stream_.get_executor(), [self, served = std::move(served), account]() mutable {
      self->answer_counted_ = served.counted;
      self->counted_for_ = account;
      if (served.keep_alive) return self->Write(std::move(served.answer));
      self->WriteThenClose(std::move(served.answer));
    });
  };
  if (context_.door.MayRunInline(*api_request) && context_.inline_budget.TryTake()) {
    struct Turn {
      InlineBudget& budget;
      ~Turn() { budget.Give(); }
    } turn{context_.inline_budget};
    return handle(false);
  }
  // A request still waiting for a worker at the queue time-out is answered busy; its place in the
  // queue is then given up without running when its turn comes.
  enum : int { kWaiting, kStarted, kGivenUp };
  auto state = std::make_shared<std::atomic<int>>(kWaiting);
  auto job = [handle = std::move(handle), state] {
    int waiting = kWaiting;
    if (state->compare_exchange_strong(waiting, kStarted)) handle(true);
  };
  if (!context_.door.Offer(*api_request, account, std::move(job))) return Busy(503, version, keep_alive, 1);
  if (state->load() != kWaiting) return;
  if (!queue_timer_) queue_timer_.emplace(stream_.get_executor());
  queue_timer_->expires_after(context_.options.queue_timeout);
  queue_timer_->async_wait([self = shared_from_this(), state, version, keep_alive](const beast::error_code& ec) {
    if (ec) return;
    int waiting = kWaiting;
    if (state->compare_exchange_strong(waiting, kGivenUp)) self->Busy(503, version, keep_alive, 1);
  });
}

void Session::Busy(unsigned status, unsigned version, bool keep_alive, int retry_after) {
  const bool keep = keep_alive && !context_.registry->Draining();
  WireAnswer answer = BusyAnswer(status, version, keep, retry_after);
  if (keep) return Write(std::move(answer));
  WriteThenClose(std::move(answer));
}

bool Session::ClientGone() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Session::GiveBackAnswer() {
  if (answer_counted_ > 0) context_.door.Taken(answer_counted_, counted_for_);
  answer_counted_ = 0;
}

void Session::Write(WireAnswer answer) {
  Send(std::move(answer), [this] {
    kept_alive_ = true;
    AwaitRequest(context_.options.idle_timeout);
  });
}

void Session::WriteThenClose(WireAnswer answer) {
  Send(std::move(answer), [this] { Linger(); });
}

// Each write hands the stream all that is left, where the default condition would split a large
// body into writes of 64 KiB, each with its own completion.
template <class Then>
void Session::Send(WireAnswer answer, Then then) {
  answer_ = std::move(answer);
  ExpiresAfter(context_.options.write_timeout);
  const auto all_that_is_left = [](const beast::error_code& ec, size_t) -> size_t {
    return ec ? 0 : std::numeric_limits<size_t>::max();
  };
  asio::async_write(stream_, answer_.Buffers(), all_that_is_left,
                    [self = shared_from_this(), then](beast::error_code ec, size_t) {
                      // The answer is gone to the client (or never will be): its memory is let go.
                      // Moved out rather than assigned an empty one, which would keep its buffers
                      // for as long as the connection lives.
                      { WireAnswer gone = std::move(self->answer_); }
                      self->GiveBackAnswer();
                      if (ec) return self->Close();
                      then();
                    });
}

// After a refusal the client may still be sending what was refused; closing with its bytes unread
// would reset the connection and could destroy the answer before the client reads it. So the rest
// is read and dropped for a short while (as long as a header may take, at most kLingerTime).
void Session::Linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  ExpiresAfter(std::min<std::chrono::milliseconds>(kLingerTime, context_.options.header_timeout));
  lingered_ = 0;
  Drain();
}

void Session::Drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->lingered_ += bytes;
                            if (ec || self->lingered_ > kLingerBytes) return self->Close();
                            self->Drain();
                          });
}

void Session::ExpiresAfter(std::chrono::milliseconds after) {
  deadline_ = std::chrono::steady_clock::now() + after;
  if (deadline_ < armed_for_) ArmDeadline(deadline_);
}

void Session::ExpiresNever() { deadline_ = std::chrono::steady_clock::time_point::max(); }

void Session::ArmDeadline(std::chrono::steady_clock::time_point at) {
  armed_for_ = at;
  deadline_timer_.expires_at(at);  // a wait armed before ends as cancelled
  // The wait does not keep the session alive: a session that has closed goes at once.
  deadline_timer_.async_wait([weak = weak_from_this(), at](const beast::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->OnDeadline(at);
  });
}

void Session::OnDeadline(std::chrono::steady_clock::time_point armed_for) {
  if (armed_for != armed_for_) return;  // moved to a nearer deadline meanwhile
  armed_for_ = std::chrono::steady_clock::time_point::max();
  if (deadline_ == std::chrono::steady_clock::time_point::max()) return;
  if (std::chrono::steady_clock::now() < deadline_) return ArmDeadline(deadline_);
  Close();
}

void Session::Close() {
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace kindrel::httpd
