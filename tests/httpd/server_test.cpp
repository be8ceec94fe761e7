// The server with the plainest door, over real sockets: answers in the server's wire form, HEAD,
// the router's own answers, a handler that throws, and the server's own refusals.

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpd/router_door.hpp"
#include "httpd/server.hpp"
#include "rest/raw_connection.hpp"

namespace kindrel::httpd {
namespace {

using namespace std::chrono_literals;
using rest::testing::RawConnection;

constexpr auto kWait = 20s;

// Gives each test its own server on a loopback socket, with four routes behind a RouterDoor. The
// tests speak to it in raw bytes through RawConnection, so they see exactly what goes over the
// wire.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<MuxRouter::Entry> routes;
    // The handler sets no status, and the answers expected below still say 200 OK.
    const HandlerFunc hello = [](ResponseWriter& w, Request&) {
      w.SetHeader("Content-Type", "text/plain");
      w.body = "hello";
    };
    routes.push_back(RouteOf("hello", "GET", "/hello", hello));
    // HEAD has its own route with the same handler, which fills the body as for GET. Leaving the
    // body out while keeping Content-Length: 5 is therefore the server's work.
    routes.push_back(RouteOf("hello-head", "HEAD", "/hello", hello));
    routes.push_back(RouteOf("big", "GET", "/big", [](ResponseWriter& w, Request&) {
      // One byte past kJoinedBodyBytes, the smallest body that exceeds it.
      w.body = std::string(WireAnswer::kJoinedBodyBytes + 1, 'b');
    }));
    routes.push_back(RouteOf("throws", "GET", "/throws",
                             [](ResponseWriter&, Request&) -> void { throw std::runtime_error("handler broke"); }));
    auto door = std::make_shared<RouterDoor>(std::make_shared<const MuxRouter>(std::move(routes)), 2, "test-work");
    ServerOptions options;
    // The limit is in bytes: the request declaring Content-Length: 17 below is one over it.
    options.body_limit = 16;
    // Port 0 lets the system pick a free port, so the tests must ask Port() where to connect.
    auto server = Server::Listen("127.0.0.1:0", std::move(door), options, "test-io");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use an
    // empty server_.
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
  }

  // What the server wrote, its Date field's value replaced by "<date>".
  static std::string WithoutDate(const std::string& bytes) {
    // The date changes from run to run. The surrounding line breaks are matched and put back, so
    // the field must still be there, in its place among the others.
    return std::regex_replace(bytes, std::regex("\r\nDate: [^\r]+\r\n"), "\r\nDate: <date>\r\n");
  }

  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, AnswersInTheWireForm) {
  struct Case {
    // end is the text to read up to; left empty, the answer is read until the server closes. want
    // is the whole answer, less the date and the request ID.
    std::string name, request, end, want;
    // Set where the server must close the connection after answering, as it does after a handler
    // that throws or a body past the limit.
    bool closed = false;
  } cases[] = {
      {"a route", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "hello",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD: the length without the body", "HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
       "5\r\n\r\n",
       true},
      {"HTTP/1.0 kept alive", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "hello",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\nContent-Length: "
       "5\r\n\r\nhello"},
      {"HTTP/1.1 closed at the client's word", "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "hello",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
       "5\r\n\r\nhello",
       true},
      {"no route", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", "found\n",
       "HTTP/1.1 404 Not Found\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"a handler that throws", "GET /throws HTTP/1.1\r\nHost: x\r\n\r\n", "Error",
       "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\nContent-Length: 25\r\n\r\n500 Internal Server Error",
       true},
      {"a body past the limit", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n", "\n",
       "HTTP/1.1 413 Payload Too Large\r\nDate: <date>\r\nContent-Type: application/json; "
       "charset=UTF-8\r\nConnection: close\r\nContent-Length: 25\r\n\r\n\"request body too large\"\n",
       true},
  };
  for (const auto& c : cases) {
    // A fresh connection for each case, since several of them end with the server closing it.
    RawConnection connection(server_->Port());
    ASSERT_TRUE(connection.Send(c.request)) << c.name;
    // The HEAD answer has no body text to wait for, so its end is the close. That is why its
    // request asks for Connection: close.
    auto received = c.end.empty() ? connection.ReadUntilClosed(kWait) : connection.ReadUntil(c.end, kWait);
    // Every answer carries a request ID, new each time: it is left out too.
    std::string bytes = std::regex_replace(received.bytes, std::regex("X-Request-Id: [^\r]+\r\n"), "");
    EXPECT_EQ(WithoutDate(bytes), c.want) << c.name;
    if (c.closed) {
      // The close may be seen along with the answer or just after it, so a second read looks for
      // it if the first did not.
      EXPECT_TRUE(received.closed || connection.ReadUntilClosed(kWait).closed) << c.name;
    }
  }
}

// Both requests go over one connection. Bytes missing from the first answer, or left over after
// it, would show up as a wrong start of the second.
TEST_F(ServerTest, ALargeBodyGoesOutWholeAndTheConnectionServesTheNextRequest) {
  RawConnection connection(server_->Port());
  ASSERT_TRUE(connection.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string body(WireAnswer::kJoinedBodyBytes + 1, 'b');
  auto first = connection.ReadUntil(body, kWait);
  ASSERT_FALSE(first.closed);
  // The blank line directly before the body shows that the head ends there and that the body has
  // its full length.
  EXPECT_TRUE(first.bytes.ends_with("\r\n\r\n" + body));
  ASSERT_TRUE(connection.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto second = connection.ReadUntil("hello", kWait);
  EXPECT_TRUE(second.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << second.bytes;
  EXPECT_TRUE(second.bytes.ends_with("\r\n\r\nhello")) << second.bytes;
}

// Calls BusyAnswer directly, without a server. The Connection field appears just where the wish
// differs from the version's default: HTTP/1.1 kept alive has none, HTTP/1.1 not kept alive says
// close, HTTP/1.0 kept alive says keep-alive.
TEST(BusyAnswerTest, CarriesRetryAfterAndTheJsonText) {
  struct Case {
    // The version is written as two digits, so 11 stands for HTTP/1.1 and 10 for HTTP/1.0.
    unsigned status, version;
    bool keep_alive;
    std::string want;
  } cases[] = {
      {429, 11, true,
       "HTTP/1.1 429 Too Many Requests\r\nDate: <date>\r\nContent-Type: application/json; charset=UTF-8\r\n"
       "Retry-After: 3\r\nContent-Length: 33\r\n\r\n\"too many requests: retry later\"\n"},
      {503, 11, false,
       "HTTP/1.1 503 Service Unavailable\r\nDate: <date>\r\nContent-Type: application/json; charset=UTF-8\r\n"
       "Retry-After: 3\r\nConnection: close\r\nContent-Length: 28\r\n\r\n\"service busy: retry later\"\n"},
      {503, 10, true,
       "HTTP/1.0 503 Service Unavailable\r\nDate: <date>\r\nContent-Type: application/json; charset=UTF-8\r\n"
       "Retry-After: 3\r\nConnection: keep-alive\r\nContent-Length: 28\r\n\r\n\"service busy: retry later\"\n"},
  };
  for (const auto& c : cases) {
    // The last argument, 3, comes out as the Retry-After value.
    const WireAnswer answer = BusyAnswer(c.status, c.version, c.keep_alive, 3);
    EXPECT_EQ(std::regex_replace(answer.head + answer.body, std::regex("\r\nDate: [^\r]+\r\n"), "\r\nDate: <date>\r\n"),
              c.want)
        << c.status << " " << c.version;
  }
}

}  // namespace
}  // namespace kindrel::httpd
