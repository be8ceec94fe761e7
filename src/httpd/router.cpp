/*
 * Finds the entry that serves a request and runs its handler, or makes the redirect, 405 or 404
 * itself. A path is first brought to its clean form by redirect, then split once and held against
 * the entries in their order, where the first with both template and method decides. RouteOf
 * splits templates with the same function as request paths, so the two compare segment by segment.
 * Serving changes only the request and the response, not the router.
 */
#include "httpd/router.hpp"

#include <map>

#include "logging/request_id.hpp"

namespace kindrel::httpd {

namespace {

// The views point into the caller's text, which must outlive them. "/" gives no segments, "/a/b"
// gives two, and "/a//b" gives three with an empty one in the middle.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return segments;
  while (true) {
    size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool IsVariable(const std::string& segment) {
  // The size is tested first because front() and back() need a non-empty string; a template such
  // as "/a//b" has an empty segment.
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// A request path split once for matching against every template: its segments without the
// trailing slash, and whether it had one.
struct SplitPath {
  explicit SplitPath(std::string_view path)
      : trailing_slash(path.size() > 1 && path.back() == '/'),
        segments(SplitSegments(trailing_slash ? path.substr(0, path.size() - 1) : path)) {}
  // Must stay declared above `segments`, whose initializer reads it. The path "/" counts as having
  // no trailing slash.
  bool trailing_slash;
  std::vector<std::string_view> segments;
};

// True when the path matches the template with or without its trailing slash; fills the variables.
bool MatchPath(const MuxRouter::Entry& entry, const SplitPath& path, std::map<std::string, std::string>& vars) {
  const auto& segments = path.segments;
  if (segments.size() != entry.segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = entry.segments[i];
    // A variable takes any segment but an empty one; a literal must be equal, case included.
    if (IsVariable(want) ? segments[i].empty() : want != segments[i]) return false;
  }
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = entry.segments[i];
    // The braces are cut off: "{id}" is stored as "id". A name used twice keeps the later segment.
    if (IsVariable(want)) found[want.substr(1, want.size() - 2)] = segments[i];
  }
  vars = std::move(found);
  return true;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string QuerySuffix(const Request& r) {
  // Looks for the "?" in the URI, not for a non-empty query, so a target ending in a bare "?"
  // keeps it.
  return r.request_uri.find('?') == std::string::npos ? std::string() : "?" + r.raw_query;
}

void MovedPermanently(ResponseWriter& w, const Request& r, const std::string& location, bool html_body) {
  w.status = 301;
  w.SetHeader("Location", location);
  // HEAD gets the body too, so that its length can be worked out before RouterDoor drops it.
  if (html_body && (r.method == "GET" || r.method == "HEAD")) {
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
}

// Whether CleanPath gives the path back as it is: it starts with "/" and no segment is empty (but
// after a trailing slash), "." or "..". Most paths are, and are then not copied to be compared.
bool IsClean(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  size_t start = 1;
  // For "/a/" the last round sets start to 3, the path's size, and the loop ends before the empty
  // piece after the slash is judged.
  while (start < path.size()) {
    const size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p.front() != '/') p.insert(0, "/");
  // These views point into `p`, which must not change until `clean` has been built.
  std::vector<std::string_view> kept;
  std::string_view rest(p);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    std::string_view segment =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == ".") {
      // nothing
    } else if (segment == "..") {
      // A ".." at the root is dropped: "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string clean;
  for (auto segment : kept) clean.append("/").append(segment);
  if (clean.empty()) clean = "/";
  // "/a/b/../" becomes "/a/", while "/a/b/.." ends without a slash and becomes "/a".
  if (p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

void MuxRouter::ServeHTTP(ResponseWriter& w, Request& r) const {
  // Set before the first return, so redirects, 405 and 404 carry the request id as well.
  r.request_id =
      logging::RequestId(r.HeaderValue(logging::kRequestIdHeader), r.HeaderValue(logging::kTraceparentHeader));
  w.SetHeader(std::string(logging::kRequestIdHeader), r.request_id);
  if (!IsClean(r.path)) {
    if (std::string clean = CleanPath(r.path); clean != r.path) {
      MovedPermanently(w, r, PathEscape(clean) + QuerySuffix(r), false);
      return;
    }
  }
  bool method_mismatch = false;
  const SplitPath split(r.path);
  for (const auto& entry : entries_) {
    std::map<std::string, std::string> vars;
    if (!MatchPath(entry, split, vars)) continue;
    if (entry.method != r.method) {
      // Only noted here, since a later entry may serve the same path with this method.
      method_mismatch = true;
      continue;
    }
    const bool path_has_slash = split.trailing_slash;
    // The method has matched by now, so a redirect leads to an entry that serves it. With the
    // template "/a/", a request for "/a" is sent to "/a/". Of two entries for one method that
    // differ only in the slash, the earlier decides for both paths.
    if (path_has_slash != entry.trailing_slash) {
      std::string path = r.path;
      if (path_has_slash) path.pop_back();
      else path.push_back('/');
      MovedPermanently(w, r, PathEscape(path) + QuerySuffix(r), true);
      return;
    }
    r.vars = std::move(vars);
    entry.handler(w, r);
    return;
  }
  if (method_mismatch) {
    w.status = 405;
    return;
  }
  w.status = 404;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = std::string(kNotFoundBody);
}

MuxRouter::Entry RouteOf(std::string name, std::string method, std::string_view pattern, HandlerFunc handler) {
  MuxRouter::Entry entry;
  entry.name = std::move(name);
  entry.method = std::move(method);
  // "/a/{id}/" is kept as the segments "a" and "{id}" with this flag set, the same form SplitPath
  // gives a request path.
  entry.trailing_slash = pattern.size() > 1 && pattern.back() == '/';
  for (auto segment : SplitSegments(entry.trailing_slash ? pattern.substr(0, pattern.size() - 1) : pattern))
    entry.segments.emplace_back(segment);
  entry.handler = std::move(handler);
  return entry;
}

}  // namespace kindrel::httpd
