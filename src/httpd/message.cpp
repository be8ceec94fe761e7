/*
 * Turns request targets and query strings into decoded text and looks up fields of a request or an
 * answer. Query and ParseQueryFirstValues walk the same pair reader, so both skip the same pairs
 * and keep the first value of a key. Splitting at "?", "&" and "=" comes before percent-decoding,
 * so an escaped separator stays part of its path, key or value.
 */
#include "httpd/message.hpp"

#include <cctype>

namespace kindrel::httpd {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative char values other than EOF.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%4" is refused, while "%2F" gives 2 * 16 + 15 = 47, a "/".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits, so the result is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Calls `each(key, value)` for every pair of the query in order, both percent-decoded, until it
// returns false; a pair with a ";" or a malformed escape is skipped.
template <class Each>
void ForEachQueryPair(std::string_view raw_query, Each each) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" splits: "a=b=c" gives "a" the value "b=c", and a bare "a" gets an empty
    // value.
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    if (!each(std::move(*key), std::move(*value))) return;
  }
}

}  // namespace

std::optional<std::string_view> Request::HeaderValue(std::string_view name) const {
  // The view returned points into `headers` and holds only while that field is unchanged.
  for (const auto& [key, value] : headers)
    if (SameIgnoringCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string Request::Query(std::string_view key) const {
  std::string found;
  ForEachQueryPair(raw_query, [&](std::string&& k, std::string&& v) {
    if (k != key) return true;
    found = std::move(v);
    return false;
  });
  // A key present with an empty value gives the same "" as an absent one.
  return found;
}

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(std::string(name));
  return it == vars.end() ? std::string() : it->second;
}

// Replaces the first field of that name, keeping its place and its spelling, and appends only when
// there is none.
void ResponseWriter::SetHeader(std::string name, std::string value) {
  for (auto& h : headers) {
    if (SameIgnoringCase(h.first, name)) {
      h.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }
std::optional<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

// Expects decoded text: "a b" becomes "a%20b" (0x20 gives the digits 2 and 0), while an already
// escaped "%20" would become "%2520".
std::string PathEscape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' ||
                c == ',' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@';
    // isalnum depends on the locale and may accept bytes past ASCII, which are escaped all the
    // same.
    if (keep && c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool SplitTarget(std::string_view target, Request& request) {
  std::string_view rest = target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() && SameIgnoringCase(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      size_t slash = rest.find_first_of("/?");
      // Scheme and host are dropped: a remaining "/a?b=1" is split further down, while a remaining
      // "?b=1" gets the path "/" and the query "b=1".
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      if (rest.empty() || rest.front() == '?') {
        // an absolute URL without a path names the root
        request.raw_path = "/";
        request.path = "/";
        request.raw_query = rest.empty() ? "" : std::string(rest.substr(1));
        return true;
      }
      break;
    }
  }
  if (rest.empty() || rest.front() != '/') return false;
  size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  // Stored before the path is decoded, so raw_query may have changed even when the result is
  // false.
  request.raw_query = q == std::string_view::npos ? "" : std::string(rest.substr(q + 1));
  auto decoded = PathUnescape(raw_path);
  if (!decoded) return false;
  request.raw_path = std::string(raw_path);
  request.path = std::move(*decoded);
  return true;
}

std::map<std::string, std::string> ParseQueryFirstValues(std::string_view raw_query) {
  std::map<std::string, std::string> values;
  ForEachQueryPair(raw_query, [&](std::string&& key, std::string&& value) {
    // try_emplace leaves an existing key alone, so "a=1&a=2" keeps "1".
    values.try_emplace(std::move(key), std::move(value));
    return true;
  });
  return values;
}

}  // namespace kindrel::httpd
