#pragma once

// Request IDs: the client's own when it sends a usable one, else a new random one, so a request can
// be followed from the client's log through ours.

#include <optional>
#include <string>
#include <string_view>

namespace kindrel::logging {

inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
inline constexpr std::string_view kTraceparentHeader = "traceparent";
// Longer client IDs are not taken; a new one is made instead.
inline constexpr size_t kMaxRequestIdLength = 128;

// The X-Request-Id value when it is 1 to 128 characters of letters, digits and "-._~:/+=@", else the
// trace ID of a well-formed W3C traceparent value, else a new ID.
std::string RequestId(std::optional<std::string_view> x_request_id, std::optional<std::string_view> traceparent);
// 32 random lower-case hexadecimal digits.
std::string NewRequestId();

}  // namespace kindrel::logging
