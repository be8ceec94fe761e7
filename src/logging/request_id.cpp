/*
 * Picks the ID that a request is logged under. RequestId tries the client's own ID, then the trace
 * ID inside traceparent, then makes a random one; a value that fails its checks is passed over
 * without an error, so the caller gets a non-empty ID either way.
 */
#include "logging/request_id.hpp"

#include <algorithm>
#include <random>

namespace kindrel::logging {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Upper-case digits fail, and an empty text would pass, so callers give pieces of fixed length.
bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kHexDigits.find(c) != std::string_view::npos; });
}

// Characters that can never split a log line, open a JSON string or hide in a header.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~:/+=@").find(c) != std::string_view::npos;
}

bool UsableClientId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRequestIdLength && std::all_of(id.begin(), id.end(), IsTokenChar);
}

// "version-traceid-parentid-flags": 2, 32, 16 and 2 lower-case hex digits; an all-zero trace ID
// and the version "ff" are invalid.
std::optional<std::string_view> TraceId(std::string_view traceparent) {
  // 2 + 1 + 32 + 1 + 16 + 1 + 2 makes 55 characters; the length is tested first so that the dashes
  // can be indexed.
  if (traceparent.size() < 55 || traceparent[2] != '-' || traceparent[35] != '-' || traceparent[52] != '-')
    return std::nullopt;
  const std::string_view version = traceparent.substr(0, 2);
  const std::string_view trace = traceparent.substr(3, 32);
  const std::string_view parent = traceparent.substr(36, 16);
  const std::string_view flags = traceparent.substr(53, 2);
  if (!IsHex(version) || version == "ff" || !IsHex(trace) || !IsHex(parent) || !IsHex(flags)) return std::nullopt;
  // Version 00 has exactly these four fields; a higher version may carry more after them.
  if (version == "00" && traceparent.size() != 55) return std::nullopt;
  if (trace.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  return trace;
}

}  // namespace

std::string RequestId(std::optional<std::string_view> x_request_id, std::optional<std::string_view> traceparent) {
  if (x_request_id && UsableClientId(*x_request_id)) return std::string(*x_request_id);
  if (traceparent) {
    if (auto trace = TraceId(*traceparent)) return std::string(*trace);
  }
  return NewRequestId();
}

std::string NewRequestId() {
  // One generator per thread, seeded once, needs no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string id;
  id.reserve(32);
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = random();
    // Each 64-bit draw gives 16 digits, lowest four bits first.
    for (int i = 0; i < 16; ++i, bits >>= 4) id.push_back(kHexDigits[bits & 0xF]);
  }
  return id;
}

}  // namespace kindrel::logging
