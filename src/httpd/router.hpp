#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/message.hpp"

namespace kindrel::httpd {

inline constexpr std::string_view kNotFoundBody = "404 page not found\n";

// The handler of a whole server: matches method and path template, redirects non-canonical paths
// and trailing slashes that differ from the template (301), answers 405 and 404. Built once, then
// only read, so any number of requests may be served through it at once.
class MuxRouter {
 public:
  struct Entry {
    std::string name;
    std::string method;
    std::vector<std::string> segments;  // "{name}" for a variable
    bool trailing_slash = false;
    HandlerFunc handler;
  };

  // `owners` are the objects whose operations the handlers call; the router keeps them alive.
  explicit MuxRouter(std::vector<Entry> entries, std::vector<std::shared_ptr<const void>> owners = {})
      : entries_(std::move(entries)), owners_(std::move(owners)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<const void>> owners_;
};

// The entry serving `method` (as matched: upper case) on the path template `pattern`, "{name}"
// standing for one path segment.
MuxRouter::Entry RouteOf(std::string name, std::string method, std::string_view pattern, HandlerFunc handler);

// The path with repeated slashes, "." and ".." resolved; a trailing slash is kept.
std::string CleanPath(std::string_view path);

}  // namespace kindrel::httpd
