#pragma once

#include <string>
#include <string_view>

namespace kindrel::storage::postgresql {

struct ConnectionSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string dbname;
  std::string sslmode;
};

// Decimal port text; anything that is not a decimal integer (the empty text included) gives 0, so
// that the connection attempt fails later instead of here.
int ParsePort(std::string_view text);

// One value in libpq's keyword/value syntax: single quotes around it, with "\" and "'" escaped, so
// blanks, quotes and backslashes (in a password, say) reach the server unchanged.
std::string QuoteValue(std::string_view value);

// "host='…' port='…' user='…' password='…' dbname='…' sslmode='…'". It carries the password: never
// log it or put it into an error text.
std::string BuildConnectionString(const ConnectionSettings& settings);

// `text` with every occurrence of `secret` replaced by "***" (nothing replaced for an empty secret).
std::string Redact(std::string text, std::string_view secret);

}  // namespace kindrel::storage::postgresql
