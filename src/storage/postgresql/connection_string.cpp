#include "storage/postgresql/connection_string.hpp"

#include <charconv>
#include <string>

namespace kindrel::storage::postgresql {

int ParsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return port;
}

std::string QuoteValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string BuildConnectionString(const ConnectionSettings& s) {
  std::string out;
  out += "host=" + QuoteValue(s.host);
  out += " port=" + QuoteValue(std::to_string(s.port));
  out += " user=" + QuoteValue(s.user);
  out += " password=" + QuoteValue(s.password);
  out += " dbname=" + QuoteValue(s.dbname);
  out += " sslmode=" + QuoteValue(s.sslmode);
  return out;
}

std::string Redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace kindrel::storage::postgresql
