#pragma once

// The access log: one line per REST request and per gRPC call, written through the plain line
// logger (the default format, whose leading fields stay as they always were) or as one JSON object.
// Lines carry no header values, so no key or Authorization value can reach them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging/repeat_limiter.hpp"
#include "support/error.hpp"

namespace kindrel::logging {

enum class AccessFormat { kPlain, kJson };
inline constexpr std::string_view kAccessFormatKey = "logging.format";
// "plain" (also the empty text) or "json"; any other text is an error naming the choices.
Result<AccessFormat> ParseAccessFormat(std::string_view text);
void SetAccessFormat(AccessFormat format);

struct AccessRecord {
  std::string_view door;    // "rest" or "grpc"
  std::string_view method;  // the HTTP method; "gRPC" for a call
  std::string_view target;  // the request URI exactly as received; the call's method path
  std::string_view route;   // the route name; the RPC name
  std::chrono::nanoseconds elapsed{0};
  int http_status = 0;           // REST answers
  std::string_view grpc_status;  // gRPC calls: the status code's name
  std::string_view client;       // the peer's address and port; "" when unknown
  uint64_t bytes = 0;            // the answer's body (REST) or message (gRPC) bytes
  std::string_view request_id;
};

// The longest method, target or route a line carries: the rest is cut and replaced by a marker
// giving the length received, so that a huge path costs a bounded line.
inline constexpr size_t kMostLoggedBytes = 1024;
// The marker after a cut text: "…(<N> bytes)".
std::string CutMarker(size_t received);
// The text as a plain line carries it: control characters (bytes below 0x20 and 0x7f) written as
// "\xNN", so no line can be forged; cut at kMostLoggedBytes.
void AppendPrintable(std::string& line, std::string_view text);

// "METHOD target route elapsed status client bytes request-id" (client "-" when unknown).
std::string PlainAccessLine(const AccessRecord& record);
// One JSON object: "level", "time", "message" "access", then the record's members.
std::string JsonAccessLine(const AccessRecord& record, long long unix_seconds);
// Writes the record in the format set, at level info.
void Access(const AccessRecord& record);

// The access line of a call to a method that no service declares. A flood of them, each naming a
// path of its own, is summarised: the first few of each window are written as Access writes them,
// the rest are counted, and one line stands for them once the window ends:
//   "access lines of calls to undeclared methods (<N> more identical lines left out)".
inline constexpr std::string_view kUndeclaredCallsMessage = "access lines of calls to undeclared methods";
void AccessOfUndeclared(const AccessRecord& record);
// The limits of that summary (by default RepeatLimits' own).
void LimitUndeclaredAccessLines(RepeatLimits limits);

// The short duration form: "0s", "15ns", "812.4µs", "3.2ms", "1.5s", "1m2.5s", "2h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace kindrel::logging
