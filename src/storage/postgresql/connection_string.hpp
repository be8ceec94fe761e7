#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace kindrel::storage::postgresql {

struct ConnectionSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string dbname;
  std::string sslmode;
  // How long reaching the server may take; the client counts whole seconds (and at least two).
  std::chrono::milliseconds connect_timeout{5000};
  // TCP keepalives, so that a server gone without a word (a cut cable, a vanished host) breaks the
  // connection instead of leaving a statement waiting for ever.
  std::chrono::milliseconds keepalives_idle{30000};
  std::chrono::milliseconds keepalives_interval{10000};
  int keepalives_count = 3;
  // Shown in the server's activity views, so the service's sessions can be told apart.
  std::string application_name = "kindrel";
  // The server cancels a statement that runs longer.
  std::chrono::milliseconds statement_timeout{30000};
};

// The "storage.db.psql.*" connection keys; a time-out or keepalive key that is not set, or not a
// positive number, keeps its default above.
ConnectionSettings ReadConnectionSettings(const config::Config& cfg);

// Decimal port text; anything that is not a decimal integer (the empty text included) gives 0, so
// that the connection attempt fails later instead of here.
int ParsePort(std::string_view text);

// One value in libpq's keyword/value syntax: single quotes around it, with "\" and "'" escaped, so
// blanks, quotes and backslashes (in a password, say) reach the server unchanged.
std::string QuoteValue(std::string_view value);

// "host='…' port='…' user='…' password='…' dbname='…' sslmode='…' connect_timeout='…' keepalives='1'
// keepalives_idle='…' keepalives_interval='…' keepalives_count='…' application_name='…'
// options='-c statement_timeout=…'". It carries the password: never log it or put it into an error text.
std::string BuildConnectionString(const ConnectionSettings& settings);

// `text` with every occurrence of `secret` replaced by "***" (nothing replaced for an empty secret).
std::string Redact(std::string text, std::string_view secret);

}  // namespace kindrel::storage::postgresql
