#pragma once

// An answer as the bytes that go on the wire, and the server's own answers.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

namespace kindrel::httpd {

// The status line, the fields in the order they were set, the blank line and the body. A small
// body is copied behind the head, so that the answer is one buffer (and, through TLS, one record);
// a large one may stay where the handler wrote it and go out beside the head in the same gather
// write.
struct WireAnswer {
  // Bodies up to this size are copied behind the head: as much as one TLS record holds.
  static constexpr size_t kJoinedBodyBytes = 16 << 10;

  std::string head;  // the status line, the fields and the blank line; a small body follows them
  std::string body;  // a large body; empty when the body is in the head

  std::array<boost::asio::const_buffer, 2> Buffers() const {
    return {boost::asio::buffer(head), boost::asio::buffer(body)};
  }
};

inline constexpr std::string_view kBodyTooLarge = "request body too large";
// The bodies of the server's own refusals under load, each with a Retry-After.
inline constexpr std::string_view kTooManyRequests = "too many requests: retry later";
inline constexpr std::string_view kServiceBusy = "service busy: retry later";

// The Date field's value; formatted once a second per thread, since every answer carries it.
const std::string& HttpDate();

// `answer` as the serializer writes it, in one buffer.
WireAnswer SerializedAnswer(const boost::beast::http::response<boost::beast::http::string_body>& answer);

// The server's own refusal under load: 429 or 503 with Retry-After and a JSON text.
WireAnswer BusyAnswer(unsigned status, unsigned version, bool keep_alive, int retry_after);

}  // namespace kindrel::httpd
