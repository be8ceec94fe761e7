/*
 * Caps what the parser takes in, judges whether a header frames its body clearly, and turns a read
 * error into a status. A session applies the limits to each fresh parser, checks the framing once
 * the header is in, and asks for a status when a read fails. No state is kept between the calls.
 */
#include "httpd/request_framing.hpp"

#include <algorithm>
#include <string_view>

namespace kindrel::httpd {

namespace http = boost::beast::http;

void ApplyLimits(RequestParser& parser, const RequestLimits& limits) {
  // The cap comes before the cast: a limit of 4 GiB would otherwise narrow to 0.
  parser.header_limit(static_cast<std::uint32_t>(std::min(limits.header_bytes, kHeaderBytesCeiling)));
  parser.body_limit(limits.body_bytes);
}

std::size_t ReadBufferBytes(const RequestLimits& limits) { return std::min(limits.header_bytes, kHeaderBytesCeiling); }

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Every coding named over all Transfer-Encoding lines must be the single "chunked".
bool OnlyChunked(const http::request_header<>& header) {
  int codings = 0;
  for (auto range = header.equal_range(http::field::transfer_encoding); range.first != range.second; ++range.first) {
    std::string_view list = range.first->value();
    while (true) {
      const size_t comma = list.find(',');
      std::string_view coding = Trim(list.substr(0, comma));
      // Empty list items are skipped, so "chunked, " counts one coding; "gzip, chunked" fails at
      // "gzip".
      if (!coding.empty()) {
        if (!boost::beast::iequals(coding, "chunked")) return false;
        ++codings;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // Two lines of "chunked" count 2 and are refused, as is a header whose value is empty, with 0.
  return codings == 1;
}

}  // namespace

bool FramingAcceptable(const http::request_header<>& header) {
  if (header.count(http::field::transfer_encoding) > 0) {
    if (!OnlyChunked(header) || header.count(http::field::content_length) > 0) return false;
  }
  const size_t hosts = header.count(http::field::host);
  if (hosts > 1) return false;
  // HTTP/1.0 has version 10 and may leave Host out.
  if (hosts == 0 && header.version() >= 11) return false;
  return true;
}

std::optional<http::status> StatusForReadError(const boost::beast::error_code& ec) {
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return http::status::request_header_fields_too_large;
  // Comparing categories picks out the HTTP parser's own errors. The two excluded here share that
  // category but mean that the peer stopped sending; socket errors and time-outs have other
  // categories.
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return http::status::bad_request;
  return std::nullopt;
}

}  // namespace kindrel::httpd
