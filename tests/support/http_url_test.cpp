/*
 * Checks how an http URL is split into the server to connect to, the Host header and the request
 * target. One table lists accepted URLs with their expected parts, the other lists URLs for which
 * the parser must return no result.
 */
#include "support/http_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kindrel::http {
namespace {

struct PlainCase {
  // Becomes the suffix of the test name, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  std::string url;
  // An IPv6 host loses its brackets here but keeps them in host_header. The port is text, "80"
  // when the URL has none, and host_header leaves out port 80 even if it was written.
  std::string host, port, host_header, target;
};

class PlainUrls : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainUrls, SplitIntoServerAndTarget) {
  const auto& c = GetParam();
  auto url = ParsePlainUrl(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->host_header, c.host_header);
  EXPECT_EQ(url->target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PlainUrls,
    ::testing::Values(
        PlainCase{"PortAndQuery", R"(http://127.0.0.1:8002/route?json={"a":1})", "127.0.0.1", "8002", "127.0.0.1:8002",
                  R"(/route?json={"a":1})"},
        PlainCase{"DefaultPort", "http://routing.example/", "routing.example", "80", "routing.example", "/"},
        PlainCase{"ExplicitDefaultPort", "http://routing.example:80/x", "routing.example", "80", "routing.example",
                  "/x"},
        PlainCase{"UpperCaseScheme", "HTTP://Routing:8002/route", "Routing", "8002", "Routing:8002", "/route"},
        PlainCase{"NoPath", "http://host:1", "host", "1", "host:1", "/"},
        PlainCase{"QueryWithoutPath", "http://host:1?x=/y", "host", "1", "host:1", "/?x=/y"},
        PlainCase{"AddressV6", "http://[::1]:8002/route", "::1", "8002", "[::1]:8002", "/route"},
        PlainCase{"DotsInsideSegments", "http://h/a.b/..c/.d", "h", "80", "h", "/a.b/..c/.d"},
        PlainCase{"DotSegmentInQuery", "http://h/r?p=../x", "h", "80", "h", "/r?p=../x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of these is either refused or rewritten by a general client; the plain one does not take them.
TEST(PlainUrls, LeaveEveryOtherFormAlone) {
  // Ports must be digits from 1 to 65535, so 0 and 65536 test both edges. Spaces, tabs and
  // non-ASCII bytes are turned down as well.
  for (const char* url : {"https://h/route",
                          "ftp://h/",
                          "http:/h/",
                          "http://",
                          "http:///route",
                          "http://h:/r",
                          "http://h:0/r",
                          "http://h:65536/r",
                          "http://h:123456/r",
                          "http://h:80x/r",
                          "http://127.0.0.1:8002route",
                          "http://user:secret@h/r",
                          "http://h/r#part",
                          "http://h/a/../r",
                          "http://h/./r",
                          "http://h/a/..",
                          "http://h/r?x=a b",
                          "http://h/r\t",
                          "http://h/caf\xc3\xa9",
                          "http://[::1/r",
                          "http://[::1]x/r",
                          "http://[]/r",
                          "http://h%41/r"})
    EXPECT_FALSE(ParsePlainUrl(url)) << url;
}

}  // namespace
}  // namespace kindrel::http
