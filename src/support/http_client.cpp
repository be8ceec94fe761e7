#include "support/http_client.hpp"

#include <cctype>
#include <cstdlib>

#include "support/curl_exchange.hpp"
#include "support/http_url.hpp"
#include "support/plain_http_exchange.hpp"

namespace kindrel::http {
namespace {

// The variables through which libcurl sends plain HTTP by way of a proxy; the built-in client
// speaks to servers directly only.
bool ProxyConfigured() {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

Result<Response> Get(const Request& request) {
  // Without a scheme the client would guess one and take the text before "?" for a host name.
  std::string scheme = request.url.substr(0, request.url.find("://"));
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (request.url.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
    return Fail(Error::InvalidArgument("unsupported protocol scheme"));
  // Plain HTTP, the routing server's usual case, takes the built-in client: far less work per
  // exchange than the general one.
  if (scheme == "http" && !ProxyConfigured())
    if (auto url = ParsePlainUrl(request.url)) return PlainGet(*url, request);
  return CurlGet(request);
}

Result<Response> Post(const Request& request) {
  std::string scheme = request.url.substr(0, request.url.find("://"));
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (request.url.find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
    return Fail(Error::InvalidArgument("unsupported protocol scheme"));
  return CurlExchange(request, /*post=*/true);
}

}  // namespace kindrel::http
