// The HTTP request path: raw request bytes through the HTTP/1.1 parser, into the router and the
// controllers, the operator check, the decoders and the services over an in-memory storage. Every
// answer must carry a valid status, and a JSON answer must hold exactly one JSON value.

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
#include "interoperability/kindrel-api/server/openapi/helpers.hpp"
#include "logging/logger.hpp"
#include "operators.hpp"
#include "support/json_reader.hpp"

namespace {

using namespace kindrel;
namespace http = boost::beast::http;

constexpr size_t kBodyLimit = 1 << 20;

std::shared_ptr<const openapi::MuxRouter> BuildRouter() {
  std::string yaml = "services:\n  kindrel-api:\n    authorized_operators:\n";
  yaml += "      \"" + std::string(fuzz::kKeyOfExample) + "\": " + std::string(fuzz::kExampleOperator) + "\n";
  yaml += "      \"" + std::string(fuzz::kKeyOfOther) + "\": " + std::string(fuzz::kOtherOperator) + "\n";
  auto cfg = config::ParseConfig(yaml, "yaml");
  if (!cfg) fuzz::Broken("the fuzz configuration does not parse");
  auto shared_cfg = std::make_shared<const config::Config>(std::move(*cfg));
  auto storage = std::make_shared<const fuzz::FakeStorage>();
  // No routing server is configured: durations fail at once and bookings carry 0.
  auto handler = handler::NewKindrelServiceHandler(shared_cfg, nullptr, storage);
  return rest::NewAPIRouter(shared_cfg, handler, storage);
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
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(kBodyLimit);
  boost::beast::error_code ec;
  boost::asio::const_buffer input(data, size);
  while (input.size() > 0 && !parser.is_done()) {
    size_t used = parser.put(input, ec);
    if (ec) return 0;
    if (used == 0) break;
    input += used;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  openapi::Request request;
  if (!ToApiRequest(parser.release(), request)) return 0;
  openapi::ResponseWriter w;
  Router().ServeHTTP(w, request);
  CheckAnswer(w);
  return 0;
}
