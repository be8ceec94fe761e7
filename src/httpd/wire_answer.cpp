/*
 * Turns Beast responses into the flat bytes of a WireAnswer. BusyAnswer builds a refusal, dates it
 * through HttpDate and hands it to SerializedAnswer, which joins head and body in one string.
 */
#include "httpd/wire_answer.hpp"

#include <ctime>

#include "httpd/message.hpp"
#include "support/json_writer.hpp"

namespace kindrel::httpd {

namespace beast = boost::beast;
namespace http = beast::http;

const std::string& HttpDate() {
  // Per thread, so no lock is needed; the returned reference sees its text change when the same
  // thread calls again in a later second.
  thread_local std::time_t formatted_at = -1;
  thread_local std::string formatted;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    formatted.assign(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
    formatted_at = now;
  }
  return formatted;
}

WireAnswer SerializedAnswer(const http::response<http::string_body>& answer) {
  WireAnswer wire;
  wire.head.reserve(256 + answer.body().size());
  http::response_serializer<http::string_body> serializer(answer);
  beast::error_code ec;
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers))
        wire.head.append(static_cast<const char*>(buffer.data()), buffer.size());
      // Tells the serializer these bytes are taken; without it the same buffers would come again
      // and the loop would not end.
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return wire;
}

WireAnswer BusyAnswer(unsigned status, unsigned version, bool keep_alive, int retry_after) {
  http::response<http::string_body> res(static_cast<http::status>(status), version);
  res.set(http::field::date, HttpDate());
  res.set(http::field::content_type, kJsonContentType);
  res.set(http::field::retry_after, std::to_string(retry_after));
  res.keep_alive(keep_alive);
  json::AppendQuoted(res.body(), status == 429 ? kTooManyRequests : kServiceBusy, true);
  res.body().push_back('\n');
  // Sets Content-Length from the body, so it must follow the last change to it.
  res.prepare_payload();
  return SerializedAnswer(res);
}

}  // namespace kindrel::httpd
