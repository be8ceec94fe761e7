/*
 * Sends requests over blocking loopback sockets and turns each response into a plain Answer, so
 * callers need no Beast types. Send is SendOnOneConnection with a single call, and both go through
 * Exchange; SendRaw skips Beast's message handling and returns the bytes as they came. A failed
 * connect throws, as does a failed write or read in Exchange, while SendRaw keeps what it had
 * received.
 */
#include "http_test_client.hpp"

#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kindrel::rest::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string Answer::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

Answer Exchange(tcp::socket& socket, beast::flat_buffer& buffer, const Call& call) {
  http::request<http::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  // insert keeps repeated names as separate lines, where set would replace the earlier one.
  for (const auto& [name, value] : call.headers) req.insert(name, value);
  if (call.with_body || !call.body.empty()) {
    // prepare_payload works out Content-Length from the body, so the body has to be set first.
    req.body() = call.body;
    req.prepare_payload();
  }
  http::write(socket, req);
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  // A response to HEAD may state a length without sending a body; without this the read would wait
  // for bytes that do not come.
  parser.skip(call.method == "HEAD");
  http::read(socket, buffer, parser);
  auto res = parser.release();
  Answer answer;
  answer.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // emplace keeps the first value when a header name is repeated.
    answer.headers.emplace(name, std::string(field.value()));
  }
  answer.body = res.body();
  answer.keep_alive = res.keep_alive();
  return answer;
}

tcp::socket Connect(asio::io_context& ioc, int port) {
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  return socket;
}

}  // namespace

Answer Send(int port, const Call& call) { return SendOnOneConnection(port, {call}).front(); }

std::vector<Answer> SendOnOneConnection(int port, const std::vector<Call>& calls) {
  asio::io_context ioc;
  tcp::socket socket = Connect(ioc, port);
  // Shared by all the calls, since a read may take in bytes beyond the response it was for.
  beast::flat_buffer buffer;
  std::vector<Answer> answers;
  for (const auto& call : calls) answers.push_back(Exchange(socket, buffer, call));
  return answers;
}

std::string SendRaw(int port, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket socket = Connect(ioc, port);
  beast::error_code ec;
  // A write error is not fatal: the server may answer and close before it has read everything, and
  // that answer is still wanted.
  asio::write(socket, asio::buffer(bytes), ec);
  std::string out;
  char chunk[4096];
  while (true) {
    // No time-out applies, so this suits only requests after which the server closes the
    // connection.
    size_t n = socket.read_some(asio::buffer(chunk), ec);
    out.append(chunk, n);
    if (ec) break;
  }
  return out;
}

}  // namespace kindrel::rest::testing
