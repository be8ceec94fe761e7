/*
 * Takes a plain http URL apart from left to right and gives nothing as soon as one check fails.
 * ParsePlainUrl checks the scheme, then the bytes of the remainder, and only then splits off
 * authority, port and path, so the later steps meet only visible ASCII without '#'. The pieces
 * stay views into the caller's text until the result is filled in at the end.
 */
#include "support/http_url.hpp"

#include <charconv>

namespace kindrel::http {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsAddressV6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool AllOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

// A "." or ".." segment, which the general client resolves away before sending.
bool HasDotSegment(std::string_view path) {
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "." || segment == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<PlainUrl> ParsePlainUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (static_cast<char>(url[i] | (i < 4 ? 0x20 : 0)) != kScheme[i]) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // Bytes from 0x80 up fail either way: they are negative where char is signed, and above 0x7f
  // where it is not.
  for (char c : url)
    if (c <= ' ' || c >= 0x7f || c == '#') return std::nullopt;

  const size_t authority_end = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);

  std::string_view host, host_text, after;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.empty() || !AllOf(host, IsAddressV6Char)) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    after = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (host.empty() || !AllOf(host, IsNameChar)) return std::nullopt;
    host_text = host;
    if (colon != std::string_view::npos) after = authority.substr(colon);
  }
  unsigned port = 80;
  if (!after.empty()) {
    // What follows the host must be ':' and one to five digits worth 1 to 65535. from_chars stops
    // at the first non-digit, so its end is compared too: "80x" is refused.
    const std::string_view digits = after.substr(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (!after.starts_with(':') || digits.empty() || digits.size() > 5 || ec != std::errc() ||
        end != digits.data() + digits.size() || port == 0 || port > 65535)
      return std::nullopt;
  }

  // Dots in the query do not count: "/a?x=/../b" passes.
  const std::string_view path = rest.substr(0, rest.find('?'));
  if (HasDotSegment(path)) return std::nullopt;

  PlainUrl out;
  out.host = std::string(host);
  out.port = std::to_string(port);
  out.host_header = std::string(host_text);
  if (port != 80) out.host_header.append(":").append(out.port);
  if (rest.empty() || rest.starts_with('?')) out.target = "/";
  out.target.append(rest);
  return out;
}

}  // namespace kindrel::http
