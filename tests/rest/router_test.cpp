// The router as clients see it, over real HTTP: redirects, 404, 405, the access log, query values,
// keep-alive, the body cap, and the OpenAPI document covering every route.

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <regex>
#include <yaml-cpp/yaml.h>

#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

// Sends requests to a running server over loopback and checks both the answers and the access log
// they leave. Well-formed calls go through Get, Post and Send, while SendRaw writes request bytes
// by hand for cases where the framing itself is tested. Redirects, 404 and 405 are settled before
// a route runs and leave no log line; a request that reaches a route is logged, even when it is
// refused with 401. The log checks count lines from zero, which holds because GoogleTest builds a
// new fixture object for each test.
class RouterTest : public RestServerTest {};

TEST_F(RouterTest, RedirectsToTheCanonicalPath) {
  // `html` marks the rows whose body is checked too: GET requests that differ from the canonical
  // path only by a trailing slash. For the other rows the body is left unchecked, not asserted to
  // be empty. Queries must come through untouched, so "x=%20" stays escaped in the location.
  struct Case {
    std::string method, target, location;
    bool html;
  } cases[] = {
      {"GET", "/bookings/", "/bookings", true},
      {"GET", "/bookings/?operator=a&x=%20", "/bookings?operator=a&x=%20", true},
      {"GET", "/bookings//abc", "/bookings/abc", false},
      {"GET", "//bookings?x=1", "/bookings?x=1", false},
      {"POST", "/a/../passenger", "/passenger", false},
      {"GET", "/bookings/./abc", "/bookings/abc", false},
      {"GET", "/bookings/abc/", "/bookings/abc", true},
      {"POST", "/messages/", "/messages", false},
      {"PATCH", "/bookings/x%20y/", "/bookings/x%20y", false},
  };
  for (const auto& c : cases) {
    // No key is sent, so a 301 here also shows that the redirect comes before the key check.
    auto answer = Send(port(), Call{c.method, c.target, {}, "", false});
    EXPECT_EQ(answer.status, 301) << c.method << " " << c.target;
    EXPECT_EQ(answer.Header("location"), c.location) << c.target;
    if (c.html) {
      EXPECT_NE(answer.body.find("Moved Permanently"), std::string::npos) << c.target;
    }
  }
  EXPECT_TRUE(LogLines().empty()) << "redirects are not logged";
}

TEST_F(RouterTest, NotFoundAndMethodNotAllowed) {
  auto missing = Get("/no_such_path");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Get("/Bookings").status, 404) << "templates match case-sensitively";
  // One segment too many for the booking path, so no template matches.
  EXPECT_EQ(Get("/bookings/a/b").status, 404);

  // HEAD is in the list because a GET route does not serve it. Unlike the 404, a 405 carries no
  // text.
  for (const std::string method : {"DELETE", "PUT", "HEAD"}) {
    auto answer = Send(port(), Call{method, "/bookings", {Bearer(kKeyA)}, "", false});
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.body, "") << method;
  }
  // Sent without a key, so the method is judged before authorization; otherwise this would be a
  // 401.
  EXPECT_EQ(Send(port(), Call{"POST", "/bookings/abc", {}, "", true}).status, 405);
  EXPECT_EQ(Send(port(), Call{"GET", "/messages", {}, "", false}).status, 405);
  EXPECT_TRUE(LogLines().empty()) << "404 and 405 are not logged";
}

TEST_F(RouterTest, AccessLogLineHoldsTheRequestAsSent) {
  // The target holds a repeated `operator`, an escape and a capitalised `Id`, so any decoding,
  // sorting or merging before logging would show. The 200 for operator A's key means the later
  // `operator=zz` does not replace the first value.
  auto answer = Get("/bookings?operator=" + kOperatorA + "&status=NONE&filterType=driver&Id=x%20y&operator=zz");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "[]\n");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "GET /bookings?operator=" + kOperatorA +
                             "&status=NONE&filterType=driver&Id=x%20y&operator=zz FilterBookingsByStatus ";
  auto at = lines[0].find(prefix);
  ASSERT_NE(at, std::string::npos) << lines[0];
  // "YYYY/MM/DD HH:MM:SS " before the line, a duration after it
  EXPECT_EQ(at, 20u) << lines[0];
  // The date takes ten characters and a blank, so the hour stands at 11 and 12 and its colon at
  // 13.
  EXPECT_EQ(lines[0][4], '/');
  EXPECT_EQ(lines[0][13], ':');
  // then the elapsed time, the status, the client, the body's bytes and the request ID sent back
  std::string rest = lines[0].substr(at + prefix.size());
  std::smatch fields;
  // The whole remainder must match, so nothing may follow the request ID. The 3 is the size of the
  // body "[]\n", and the only group captures the 32 hex digits compared with the header below.
  ASSERT_TRUE(std::regex_match(rest, fields, std::regex(R"(\S+s 200 127\.0\.0\.1:\d+ 3 ([0-9a-f]{32}))"))) << rest;
  EXPECT_EQ(answer.Header("x-request-id"), fields[1].str());
  EXPECT_EQ(lines[0].find(kKeyA), std::string::npos) << "keys never reach the log";
}

TEST_F(RouterTest, RefusedRequestsAreLoggedWithoutTheKey) {
  // The key is valid but belongs to operator A, while the query names operator B.
  auto answer = Send(port(), Call{"GET", "/bookings/abc?operator=" + kOperatorB, {Bearer(kKeyA)}, "", false});
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, "\"Unauthorized request. Check your operator / API Key.\"\n");
  EXPECT_EQ(answer.Header("content-type"), "application/json; charset=UTF-8");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /bookings/abc?operator=" + kOperatorB + " GetBookings "), std::string::npos);
  EXPECT_EQ(lines[0].find("Bearer"), std::string::npos);
  EXPECT_EQ(lines[0].find(kKeyA), std::string::npos);
}

TEST_F(RouterTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  // A 404, a 422 and a 301 end at different stages of handling, and none of them may close the
  // connection for the next request.
  auto answers = SendOnOneConnection(port(), {
                                                 Call{"GET", "/no_such_path", {}, "", false},
                                                 Call{"POST", "/messages", {}, "", true},
                                                 Call{"GET", "/bookings/", {}, "", false},
                                             });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, 404);
  EXPECT_EQ(answers[1].status, 422);
  EXPECT_EQ(answers[2].status, 301);
  for (const auto& a : answers) EXPECT_TRUE(a.keep_alive);
}

TEST_F(RouterTest, BodyOverTheCapIsRefused) {
  // The cap is taken from default options, so the test holds only while the fixture's server runs
  // with that same limit.
  std::string big(ServerOptions{}.body_limit + 1, ' ');
  std::string raw = "POST /passenger HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKeyA +
                    "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n";
  // Only the header is sent, never `big`: the refusal has to come from Content-Length alone,
  // without waiting for the body.
  std::string answer = SendRaw(port(), raw);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\"request body too large\"\n"), std::string::npos);

  // a chunked body that grows past the cap
  std::string chunked = "POST /passenger HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are written in hexadecimal. No total is declared here, so the server can find the
  // excess only by counting, and as no key is sent, the 413 must come ahead of a 401.
  std::ostringstream size;
  size << std::hex << big.size();
  chunked += size.str() + "\r\n" + big + "\r\n0\r\n\r\n";
  answer = SendRaw(port(), chunked);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);

  // exactly at the cap is read and decoded: blanks are an empty body
  auto at_cap = Post("/passenger?operator=" + kOperatorA, std::string(ServerOptions{}.body_limit, ' '));
  // A 400 rather than a 413 shows that the body passed the size check and failed only in decoding.
  EXPECT_EQ(at_cap.status, 400);
}

TEST_F(RouterTest, MalformedRequestsAreAnswered400) {
  EXPECT_TRUE(SendRaw(port(), "GET /bookings/%zz HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(SendRaw(port(), "NOT A REQUEST\r\n\r\n").starts_with("HTTP/1.1 400"));
}

TEST_F(RouterTest, OpenApiDocumentNamesEveryRoute) {
  YAML::Node doc = YAML::LoadFile(kindrel::testing::SourceDir() + "/docs/openapi.yaml");
  ASSERT_TRUE(doc["openapi"]);
  EXPECT_TRUE(doc["openapi"].as<std::string>().starts_with("3."));
  auto router = server_->router();
  // The exact count keeps the loop from passing on an empty table; adding or removing a route
  // means changing it.
  ASSERT_EQ(router->entries().size(), 10u);
  for (const auto& entry : router->entries()) {
    std::string method = entry.method;
    // OpenAPI writes methods as lower-case keys, so "GET" has to become "get" for the lookup.
    std::transform(method.begin(), method.end(), method.begin(), ::tolower);
    std::string path;
    for (const auto& segment : entry.segments) path += "/" + segment;
    // A path or method that the document lacks gives a node that tests false, so the assertion
    // must come before the operation is read.
    YAML::Node operation = doc["paths"][path][method];
    ASSERT_TRUE(operation) << entry.method << " " << path;
    EXPECT_EQ(operation["operationId"].as<std::string>(), entry.name);
  }
  ASSERT_TRUE(doc["components"]["securitySchemes"]);
}

}  // namespace
}  // namespace kindrel::rest::testing
