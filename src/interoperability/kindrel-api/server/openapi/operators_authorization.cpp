#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"

#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace kindrel::openapi {

namespace {

inline constexpr std::string_view kBearer = "Bearer";

// The presented key when the header is exactly two pieces split at single blanks, the first "Bearer".
std::optional<std::string_view> PresentedKey(std::string_view header) {
  size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  if (header.substr(0, blank) != kBearer) return std::nullopt;
  std::string_view key = header.substr(blank + 1);
  if (key.find(' ') != std::string_view::npos) return std::nullopt;
  return key;
}

const boost::json::string* StringMember(const boost::json::object& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->value().is_string()) return nullptr;
  return &it->value().get_string();
}

// The operator a body names, if it is a JSON object naming one.
std::optional<std::string> OperatorInBody(std::string_view body) {
  if (body.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::json::value value = boost::json::parse(body, ec, {}, options);
  if (ec || !value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  if (const auto* op = StringMember(object, "operator")) return std::string(op->data(), op->size());
  auto user = object.find("user");
  if (user != object.end() && user->value().is_object()) {
    if (const auto* op = StringMember(user->value().get_object(), "operator")) return std::string(op->data(), op->size());
  }
  return std::nullopt;
}

}  // namespace

bool CheckOperatorAuthorization(Request& request, const AuthorizedOperators& operators) {
  auto header = request.HeaderValue("Authorization");
  if (!header || header->empty()) return false;
  auto key = PresentedKey(*header);
  if (!key) return false;
  // The body is held in memory whole, so the decoder afterwards reads exactly the bytes read here.
  std::optional<std::string> named = OperatorInBody(request.body);
  if (!named) {
    std::string query_operator = request.Query("operator");
    if (!query_operator.empty()) named = std::move(query_operator);
  }
  if (!named) return false;
  auto entry = operators.find(std::string(*key));
  if (entry == operators.end()) return false;
  return entry->second == *named;
}

}  // namespace kindrel::openapi
