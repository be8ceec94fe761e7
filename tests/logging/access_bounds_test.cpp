// Access lines stay one bounded line whatever a client puts in its path.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logging/access_log.hpp"

namespace kindrel::logging {
namespace {

// Leaves the duration and byte count at their defaults, which the plain line shows as 0s and 0.
AccessRecord WithTarget(std::string_view target) {
  AccessRecord r;
  r.door = "rest";
  r.method = "GET";
  r.target = target;
  r.route = "NotFound";
  r.http_status = 404;
  r.client = "127.0.0.1:1";
  r.request_id = "req";
  return r;
}

TEST(AccessBounds, PlainLinesEscapeControlCharactersAndCutLongTexts) {
  const std::string long_path = "/" + std::string(5000, 'a');
  // The slash and the b's fill kMostLoggedBytes - 1 bytes, so the two-byte character straddles the
  // limit. The cut must step back one byte before it.
  std::string cut_inside_utf8 = "/" + std::string(kMostLoggedBytes - 2, 'b') + "\xC3\xA9tail";
  const struct {
    std::string target;
    std::string want_target;
  } cases[] = {
      {"/bookings?x=1", "/bookings?x=1"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9"},
      {"/a\nGET /forged", "/a\\x0aGET /forged"},
      {"/a\r\x1b[31m\x7f\t", "/a\\x0d\\x1b[31m\\x7f\\x09"},
      {std::string("/nul\0x", 6), "/nul\\x00x"},
      {long_path, long_path.substr(0, kMostLoggedBytes) + CutMarker(5001)},
      // A cut never splits a character: the two bytes of "é" go together.
      {cut_inside_utf8, cut_inside_utf8.substr(0, kMostLoggedBytes - 1) + CutMarker(cut_inside_utf8.size())},
  };
  // CutMarker takes the size of the whole target before the cut, such as 5001 for the slash and
  // 5000 letters.
  for (const auto& c : cases) {
    const std::string line = PlainAccessLine(WithTarget(c.target));
    EXPECT_EQ(line, "GET " + c.want_target + " NotFound 0s 404 127.0.0.1:1 0 req");
  }
}

TEST(AccessBounds, JsonLinesCutLongTextsAndStayOneLine) {
  const std::string long_path = "/\n" + std::string(5000, 'a');
  // Target and route are both overlong, so each must be cut on its own; two cut texts and the
  // small members stay under three times the limit.
  AccessRecord r = WithTarget(long_path);
  r.route = long_path;
  const std::string line = JsonAccessLine(r, 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_LT(line.size(), 3 * kMostLoggedBytes);
  const auto parsed = boost::json::parse(line).as_object();
  const std::string target(parsed.at("target").as_string());
  // Parsing undoes the escaping, so the newline is back and the cut is seen to count unescaped
  // bytes.
  EXPECT_EQ(target, long_path.substr(0, kMostLoggedBytes) + CutMarker(long_path.size()));
  EXPECT_EQ(std::string(parsed.at("route").as_string()), target);
}

}  // namespace
}  // namespace kindrel::logging
