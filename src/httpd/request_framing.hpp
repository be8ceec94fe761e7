#pragma once

// What the server accepts of a request's framing before a handler sees it: limits enforced by the
// parser itself, and the message framing of HTTP/1.1 that leaves no doubt where a request ends.

#include <cstddef>
#include <optional>

#include <boost/beast/http.hpp>

namespace kindrel::httpd {

// The parser keeps each field of the header in a store that cannot hold one of 64 KiB or more (it
// throws): the whole header, and a chunked body's trailer, stay below that.
inline constexpr std::size_t kHeaderBytesCeiling = 65535;

struct RequestLimits {
  std::size_t header_bytes;  // request line and header fields together; also bounds a trailer
  std::size_t body_bytes;
};

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser for one request with both limits set.
void ApplyLimits(RequestParser& parser, const RequestLimits& limits);

// The most a connection's read buffer may hold: a header, a trailer or a chunk line never grows past it.
std::size_t ReadBufferBytes(const RequestLimits& limits);

// True when the header frames its body unambiguously: a Transfer-Encoding, if any, is "chunked" alone
// (the only coding served) with no Content-Length beside it, and an HTTP/1.1 request has exactly one
// Host. Anything else is answered 400 and the connection closed, so no body is ever read as a request.
bool FramingAcceptable(const boost::beast::http::request_header<>& header);

// The answer to a failed read: 413 past the body limit, 431 past the header limit (or a trailer or
// chunk line that does not fit the read buffer), 400 for a message that does not parse. Nothing for
// a connection that ended, timed out or broke: it is closed without an answer.
std::optional<boost::beast::http::status> StatusForReadError(const boost::beast::error_code& ec);

}  // namespace kindrel::httpd
