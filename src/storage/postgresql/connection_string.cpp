/*
 * Turns the database keys of the configuration into the one text that a PostgreSQL client connects
 * with. ReadConnectionSettings fills the settings, falling back to the struct's defaults for some
 * keys, and BuildConnectionString writes them out, passing the configured values through
 * QuoteValue. The functions share no state, and a bad port is not reported here but carried on as
 * 0. Redact works on finished text, apart from that path.
 */
#include "storage/postgresql/connection_string.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "config/setting_values.hpp"

namespace kindrel::storage::postgresql {

int ParsePort(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one leading plus is dropped first: "+5432"
  // gives 5432.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be used up, so "5432x" gives 0, as does a number too large for int.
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

namespace {

// The client's settings count whole seconds: a fraction rounds up, so a limit never shrinks to 0.
std::string WholeSeconds(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(d).count());
}

}  // namespace

ConnectionSettings ReadConnectionSettings(const config::Config& cfg) {
  // Stays untouched, as the source of the fallback values below.
  const ConnectionSettings defaults;
  ConnectionSettings s;
  s.host = cfg.GetString("storage.db.psql.host");
  s.port = ParsePort(cfg.GetString("storage.db.psql.port"));
  s.user = cfg.GetString("storage.db.psql.user");
  s.password = cfg.GetString("storage.db.psql.password");
  s.dbname = cfg.GetString("storage.db.psql.dbname");
  s.sslmode = cfg.GetString("storage.db.psql.sslmode");
  s.connect_timeout = config::SecondsOr(cfg, "storage.db.psql.connect_timeout", defaults.connect_timeout);
  s.keepalives_idle = config::SecondsOr(cfg, "storage.db.psql.keepalives_idle", defaults.keepalives_idle);
  s.keepalives_interval = config::SecondsOr(cfg, "storage.db.psql.keepalives_interval", defaults.keepalives_interval);
  const uint64_t probes = config::CountOr(cfg, "storage.db.psql.keepalives_count", defaults.keepalives_count);
  // Capped while still 64 bits wide, so a huge count becomes 1000 instead of being cut off by the
  // narrowing to int.
  s.keepalives_count = static_cast<int>(std::min<uint64_t>(probes, 1000));
  if (std::string name = cfg.GetString("storage.db.psql.application_name"); !name.empty())
    s.application_name = std::move(name);
  s.statement_timeout = config::SecondsOr(cfg, "storage.db.psql.statement_timeout", defaults.statement_timeout);
  return s;
}

std::string BuildConnectionString(const ConnectionSettings& s) {
  std::string out;
  out += "host=" + QuoteValue(s.host);
  out += " port=" + QuoteValue(std::to_string(s.port));
  out += " user=" + QuoteValue(s.user);
  out += " password=" + QuoteValue(s.password);
  out += " dbname=" + QuoteValue(s.dbname);
  out += " sslmode=" + QuoteValue(s.sslmode);
  // Rounded up: 1500 ms is written as '2'.
  out += " connect_timeout=" + QuoteValue(WholeSeconds(s.connect_timeout));
  out += " keepalives='1'";
  out += " keepalives_idle=" + QuoteValue(WholeSeconds(s.keepalives_idle));
  out += " keepalives_interval=" + QuoteValue(WholeSeconds(s.keepalives_interval));
  out += " keepalives_count=" + QuoteValue(std::to_string(s.keepalives_count));
  out += " application_name=" + QuoteValue(s.application_name);
  // Set at the start of every session, so it holds for each statement without a round trip of its own.
  out += " options=" + QuoteValue("-c statement_timeout=" + std::to_string(s.statement_timeout.count()));
  return out;
}

std::string Redact(std::string text, std::string_view secret) {
  // An empty secret matches at every position, so the loop below would insert asterisks without
  // end.
  if (secret.empty()) return text;
  // The search resumes after the three asterisks just written; otherwise a secret such as "*"
  // would be found again in its own replacement.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace kindrel::storage::postgresql
