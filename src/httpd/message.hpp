#pragma once

// A request and its answer as handlers see them, independent of the HTTP library underneath.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kindrel::httpd {

inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method;       // as sent, upper case by convention
  std::string request_uri;  // the request target exactly as received (path and query)
  std::string path;         // percent-decoded path
  std::string raw_path;     // path as sent, before decoding
  std::string raw_query;    // after "?", as sent
  std::vector<Header> headers;
  std::string body;
  std::map<std::string, std::string> vars;  // path variables of the matched route
  std::string remote_address;               // the client's "address:port", "" when unknown
  std::string request_id;                   // set by the router: the client's X-Request-Id or traceparent, else new
  // Whether the client has gone (closed its connection) while its request was being served; unset
  // means it is still there.
  std::function<bool()> client_gone;

  // First value of a header, names compared without regard to case; nullopt when absent.
  std::optional<std::string_view> HeaderValue(std::string_view name) const;
  // First value of a query parameter, percent-decoded; "" when absent.
  std::string Query(std::string_view key) const;
  // The path variable, "" when the route has none of that name.
  std::string Var(std::string_view name) const;
};

struct ResponseWriter {
  int status = 200;
  std::vector<Header> headers;
  std::string body;

  void SetHeader(std::string name, std::string value);
};

// Serves one request: fills the answer's status, fields and body.
using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// Splits a request target into its path (decoded and raw) and query. False when the path holds a
// malformed percent escape or the target is neither an absolute path nor an absolute URL.
bool SplitTarget(std::string_view target, Request& request);

// Percent-decoding of a query component ("+" is a blank); nullopt on a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view text);
// Percent-decoding of a path ("+" stays); nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view text);
// Escapes a decoded path for a Location header: unreserved characters and "$&+,/:;=@" stay.
std::string PathEscape(std::string_view path);

// First value of every key of a query string, in the manner of a form decoder: pairs split at "&",
// each key and value percent-decoded; a pair with a ";" or a malformed escape is skipped.
std::map<std::string, std::string> ParseQueryFirstValues(std::string_view raw_query);

}  // namespace kindrel::httpd
