#include "support/plain_http_exchange.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

#include "support/http_connection.hpp"

namespace kindrel::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// The most header text an answer may carry; no routing server sends anywhere near it.
constexpr size_t kMaxHeaderBytes = 100 * 1024;

// The connection as a stream the HTTP reader can read from, every read ending at the deadline. Keeps
// the first failure's text, and whether any byte arrived at all.
class DeadlineStream {
 public:
  DeadlineStream(Connection& connection, Clock::time_point deadline) : connection_(connection), deadline_(deadline) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    const auto buffer = *boost::asio::buffer_sequence_begin(buffers);
    auto n = connection_.ReceiveSome(static_cast<char*>(buffer.data()), buffer.size(), deadline_);
    if (!n) {
      failure_ = n.error().message();
      ec = boost::asio::error::connection_aborted;
      return 0;
    }
    if (*n == 0) ec = boost::asio::error::eof;
    received_ += *n;
    return *n;
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  const std::string& failure() const { return failure_; }
  size_t received() const { return received_; }

 private:
  Connection& connection_;
  const Clock::time_point deadline_;
  std::string failure_;
  size_t received_ = 0;
};

std::string RequestText(const PlainUrl& url, const Request& request) {
  std::string text;
  text.reserve(url.target.size() + url.host_header.size() + 128 + (request.body ? request.body->size() : 0));
  text.append("GET ").append(url.target).append(" HTTP/1.1\r\nHost: ").append(url.host_header);
  text.append("\r\nAccept: */*\r\n");
  if (request.body) {
    text.append("Content-Type: ").append(request.content_type.value_or("application/octet-stream")).append("\r\n");
    text.append("Content-Length: ").append(std::to_string(request.body->size())).append("\r\n");
  } else if (request.content_type) {
    text.append("Content-Type: ").append(*request.content_type).append("\r\n");
  }
  text.append("\r\n");
  if (request.body) text.append(*request.body);
  return text;
}

struct Outcome {
  Result<Response> response;
  // The exchange failed before any of the answer arrived, on a connection the server had dropped:
  // the request can be sent again on a new one.
  bool worth_retrying = false;
};

Outcome Exchange(Connection& connection, const std::string& server, const std::string& text, const Request& request,
                 Clock::time_point deadline) {
  if (auto sent = connection.SendAll(text, deadline); !sent)
    return {std::unexpected(sent.error()), connection.dropped()};

  DeadlineStream stream(connection, deadline);
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(request.limits.max_answer_bytes);
    boost::system::error_code ec;
    bhttp::read(stream, buffer, parser, ec);
    if (ec == bhttp::error::body_limit)
      return {Fail(
          Error::Internal(std::string(kAnswerTooLarge) + std::to_string(request.limits.max_answer_bytes) + " bytes"))};
    if (ec) {
      const bool nothing_came = stream.received() == 0 && connection.dropped();
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message)
        return {Fail(Error::Unavailable("the server closed the connection before its answer was complete")),
                nothing_came};
      if (!stream.failure().empty()) return {Fail(Error::Unavailable(stream.failure())), nothing_came};
      return {Fail(Error::Internal("unreadable answer: " + ec.message()))};
    }
    const unsigned status = parser.get().result_int();
    // An interim answer (such as "100 Continue") announces the real one, which follows.
    if (status >= 100 && status < 200 && status != 101) continue;
    Response response{.status = static_cast<long>(status), .body = std::move(parser.get().body())};
    // Kept only when the answer ended where the server said and nothing more is waiting.
    if (parser.keep_alive() && !parser.need_eof() && buffer.size() == 0 && status != 101)
      KeepIdleConnection(server, std::move(connection));
    return {std::move(response)};
  }
}

}  // namespace

Result<Response> PlainGet(const PlainUrl& url, const Request& request) {
  const auto deadline = Clock::now() + request.limits.timeout;
  const std::string server = url.host + ":" + url.port;
  const std::string text = RequestText(url, request);

  // A kept connection the server closed meanwhile costs one more try on a new connection, which is
  // safe because a GET changes nothing; an answer begun and then broken is not asked again.
  if (auto kept = TakeIdleConnection(server)) {
    Outcome outcome = Exchange(*kept, server, text, request, deadline);
    if (!outcome.worth_retrying) return std::move(outcome.response);
  }
  auto connection = Connect(url.host, url.port, std::min(deadline, Clock::now() + request.limits.connect_timeout));
  if (!connection) return std::unexpected(connection.error());
  return std::move(Exchange(*connection, server, text, request, deadline).response);
}

}  // namespace kindrel::http
