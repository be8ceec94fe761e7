// The HTTP request path: raw request bytes through the HTTP/1.1 parser with the server's own limits,
// fed through a read buffer as bounded as the server's, then its framing checks, into the router and
// the controllers, the operator check, the decoders and the services over an in-memory storage.
// Nothing may throw (long fields and trailers included); every refusal must be one the server
// answers; every answer must carry a valid status, and a JSON answer must hold exactly one JSON value.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <boost/beast/http.hpp>

#include "config/config.hpp"
#include "fake_storage.hpp"
#include "fuzz_input.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "httpd/request_framing.hpp"
#include "interoperability/kindrel-api/server/openapi/helpers.hpp"
#include "logging/logger.hpp"
#include "operators.hpp"
#include "support/json_reader.hpp"

namespace {

using namespace kindrel;
namespace http = boost::beast::http;

const httpd::RequestLimits kLimits{rest::ServerOptions{}.header_limit, rest::ServerOptions{}.body_limit};

std::shared_ptr<const openapi::MuxRouter> BuildRouter() {
  std::string yaml = "services:\n  kindrel-api:\n    authorized_operators:\n";
  yaml += "      \"" + std::string(fuzz::kKeyOfExample) + "\": " + std::string(fuzz::kExampleOperator) + "\n";
  yaml += "      \"" + std::string(fuzz::kKeyOfOther) + "\": " + std::string(fuzz::kOtherOperator) + "\n";
  auto cfg = config::ParseConfig(yaml, "yaml");
  if (!cfg) fuzz::Broken("the fuzz configuration does not parse");
  auto shared_cfg = std::make_shared<const config::Config>(std::move(*cfg));
  auto storage = std::make_shared<const fuzz::FakeStorage>();
  // No routing server is configured: durations fail at once and bookings carry 0.
  auto handler =
      handler::NewKindrelServiceHandler(shared_cfg, nullptr, storage, handler::ReadHandlerSettings(*shared_cfg));
  return rest::NewAPIRouter(rest::ReadAuthorizedOperators(*shared_cfg), handler, storage, false);
}

const openapi::MuxRouter& Router() {
  static const std::shared_ptr<const openapi::MuxRouter> router = BuildRouter();
  return *router;
}

// The same conversion the server makes of a parsed request.
bool ToApiRequest(http::request<http::string_body>&& req, openapi::Request& r) {
  r.method = std::string(req.method_string());
  r.request_uri = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  bool target_ok = openapi::SplitTarget(r.request_uri, r);
  r.body = std::move(req.body());
  return target_ok;
}

void CheckAnswer(const openapi::ResponseWriter& w) {
  if (w.status < 100 || w.status > 599) fuzz::Broken("status out of range");
  bool is_json = false;
  for (const auto& [name, value] : w.headers)
    if (name == "Content-Type" && value == openapi::kJsonContentType) is_json = true;
  if (!is_json || w.body.empty()) return;
  if (w.body.back() != '\n') fuzz::Broken("a JSON answer does not end with a newline");
  auto value = json::ParseOne(w.body);
  if (!value) fuzz::Broken("a JSON answer does not parse");
}

// Parses as a connection of the server does: never more unread bytes at once than its read buffer
// holds, the framing checked as soon as the header is complete. False when the server would refuse
// the request (or the connection ended first).
bool ParseAsTheServer(const uint8_t* data, size_t size, httpd::RequestParser& parser) {
  httpd::ApplyLimits(parser, kLimits);
  const size_t window = httpd::ReadBufferBytes(kLimits);
  std::string_view unsent(reinterpret_cast<const char*>(data), size);
  std::string pending;
  bool framing_checked = false;
  boost::beast::error_code ec;
  while (!parser.is_done()) {
    const size_t take = std::min(window - pending.size(), unsent.size());
    pending.append(unsent.substr(0, take));
    unsent.remove_prefix(take);
    size_t used = 0;
    if (!pending.empty()) {
      used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more) ec = {};
    }
    if (!ec && used == 0) {  // the parser wants more than there is
      if (pending.size() == window) {
        ec = http::error::buffer_overflow;  // the server's read buffer is full
      } else if (unsent.empty()) {
        parser.put_eof(ec);  // the client has sent everything and closed
        if (!ec && !parser.is_done()) return false;
      }
    }
    if (ec) return false;
    if (parser.is_header_done() && !framing_checked) {
      if (!httpd::FramingAcceptable(parser.get())) return false;
      framing_checked = true;
      parser.eager(true);  // the body is read only once its framing is known to be sound
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The access log and the status lines of the services are not what is under test.
  logging::SetSinkForTest([](std::string_view) {});
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
  (void)Router();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httpd::RequestParser parser;
  if (!ParseAsTheServer(data, size, parser)) return 0;
  openapi::Request request;
  if (!ToApiRequest(parser.release(), request)) return 0;
  openapi::ResponseWriter w;
  Router().ServeHTTP(w, request);
  CheckAnswer(w);
  return 0;
}
