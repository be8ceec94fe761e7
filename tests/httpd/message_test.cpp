// Request targets and queries as the server splits and decodes them, and paths as the router cleans them.

#include <gtest/gtest.h>

#include "httpd/message.hpp"
#include "httpd/router.hpp"

namespace kindrel::httpd {
namespace {

// Doubled slashes and dot segments go, but a trailing slash survives: /a/b/.. gives /a while
// /a/b/../ gives /a/. Climbing above the root stops at /, and an empty path becomes / as well.
TEST(Paths, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/bookings", "/bookings"},
      {"/bookings/", "/bookings/"},
      {"//bookings", "/bookings"},
      {"/bookings//abc", "/bookings/abc"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"", "/"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, SplitTargetDecodesThePath) {
  Request r;
  ASSERT_TRUE(SplitTarget("/bookings/a%20b?x=1", r));
  EXPECT_EQ(r.path, "/bookings/a b");
  EXPECT_EQ(r.raw_query, "x=1");
  EXPECT_FALSE(SplitTarget("/bookings/%zz", r));
  EXPECT_FALSE(SplitTarget("bookings", r));
  // An absolute-form target loses its scheme and host, so just /passenger is left as the path.
  ASSERT_TRUE(SplitTarget("http://example.org/passenger?a=b", r));
  EXPECT_EQ(r.path, "/passenger");
  EXPECT_EQ(PathEscape("/a b/\xC3\xA9?"), "/a%20b/%C3%A9%3F");
}

TEST(Queries, FirstValueDecoded) {
  auto q = ParseQueryFirstValues("operator=a&operator=b&status=CONFIRMED+NOW&Id=%41%42&empty=&bad=%zz&semi=a;b&flag");
  EXPECT_EQ(q["operator"], "a");
  EXPECT_EQ(q["status"], "CONFIRMED NOW");
  EXPECT_EQ(q["Id"], "AB");
  // count tells an absent key from one with an empty value, which [] cannot. A bad escape or a
  // semicolon drops its own pair and leaves the others.
  EXPECT_EQ(q.count("empty"), 1u);
  EXPECT_EQ(q["flag"], "");
  EXPECT_EQ(q.count("bad"), 0u);
  EXPECT_EQ(q.count("semi"), 0u);
}

}  // namespace
}  // namespace kindrel::httpd
