#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kindrel::http {

// A plain "http://" URL in the form the built-in client speaks itself.
struct PlainUrl {
  std::string host;         // a name, an IPv4 address or an IPv6 address without its brackets
  std::string port;         // "80" when the URL names none
  std::string host_header;  // the Host header's value: the host as written, with any port but 80
  std::string target;       // the request line's target: the path and query exactly as written
};

// The URL's parts when it is "http://" followed by a host with an optional port, then a path and
// query of visible ASCII characters only. Anything else (another scheme, user information, a
// fragment, "." or ".." path segments, blanks or bytes that would need encoding) is left to the
// general client, which takes or refuses each such form in its own way.
std::optional<PlainUrl> ParsePlainUrl(std::string_view url);

}  // namespace kindrel::http
