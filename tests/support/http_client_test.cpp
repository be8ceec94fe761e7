#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_routing_server.hpp"
#include "support/resolver.hpp"
#include "fixtures/stalled_listener.hpp"

namespace kindrel::http {
namespace {

using kindrel::testing::FakeResponse;
using kindrel::testing::FakeRoutingServer;
using kindrel::testing::StalledListener;
using namespace std::chrono_literals;

TEST(HttpGet, SendsTheRequestLineUnescapedAndReturnsAnyStatus) {
  FakeRoutingServer server;
  server.SetHandler([](const auto&) { return FakeResponse{500, "application/json", R"({"x":1})"}; });
  auto r = Get({.url = server.BaseUrl() + R"(route?json={"a":[1,2]})"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"x":1})");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, R"(/route?json={"a":[1,2]})");
  EXPECT_EQ(server.Requests()[0].method, "GET");
}

TEST(HttpGet, CarriesABodyWithAGet) {
  FakeRoutingServer server;
  auto r = Get({.url = server.BaseUrl() + "route",
                .body = std::string("\x08\x01\x00", 3),
                .content_type = "application/x-protobuf"});
  ASSERT_TRUE(r);
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.body, std::string("\x08\x01\x00", 3));
  EXPECT_EQ(req.content_type, "application/x-protobuf");
}

TEST(HttpGet, TransportFailuresAreErrors) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kHang);
  EXPECT_FALSE(Get({.url = server.BaseUrl(), .limits = {.timeout = 300ms}}));
  server.SetMode(FakeRoutingServer::Mode::kClose);
  EXPECT_FALSE(Get({.url = server.BaseUrl()}));
  EXPECT_FALSE(Get({.url = ""}));
  EXPECT_FALSE(Get({.url = "no-scheme"}));
  EXPECT_FALSE(Get({.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "route"}));
}

// A server that does not answer, or not in time, is unavailable; a URL the client cannot use is the
// caller's fault.
TEST(HttpGet, FailuresSayWhetherTheServerOrTheUrlFailed) {
  FakeRoutingServer server;
  StalledListener silent;
  server.SetMode(FakeRoutingServer::Mode::kHang);
  auto hung = Get({.url = server.BaseUrl(), .limits = {.timeout = 300ms}});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().code(), ErrorCode::kUnavailable) << hung.error().message();
  server.SetMode(FakeRoutingServer::Mode::kClose);
  auto closed = Get({.url = server.BaseUrl()});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), ErrorCode::kUnavailable) << closed.error().message();
  auto unanswered = Get({.url = silent.BaseUrl() + "route", .limits = {.timeout = 20s, .connect_timeout = 300ms}});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().code(), ErrorCode::kUnavailable) << unanswered.error().message();
  for (const char* url : {"", "no-scheme", "ftp://127.0.0.1/route"}) {
    auto refused = Get({.url = url});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().code(), ErrorCode::kInvalidArgument) << url;
  }
}

struct OversizedCase {
  const char* name;
  size_t answer_bytes;
  bool chunked;
  size_t limit;
};

class OversizedAnswers : public ::testing::TestWithParam<OversizedCase> {};

// The body stops being read at the limit, whether its length was announced or not, so a server
// answering without end costs a bounded amount of memory.
TEST_P(OversizedAnswers, FailTheExchangeAtTheLimit) {
  const auto& c = GetParam();
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kHuge);
  server.SetHugeAnswer(c.answer_bytes, c.chunked);
  auto r = Get({.url = server.BaseUrl() + "route", .limits = {.max_answer_bytes = c.limit}});
  ASSERT_FALSE(r) << "an answer of " << r->body.size() << " bytes was taken";
  EXPECT_EQ(r.error().message(), std::string(kAnswerTooLarge) + std::to_string(c.limit) + " bytes");
  EXPECT_EQ(server.RequestCount(), 1u);
  // The client hung up long before the server could send it all.
  EXPECT_LT(server.HugeBytesSent(), c.answer_bytes / 2);

  // A body of exactly the limit still passes.
  server.SetHugeAnswer(c.limit, c.chunked);
  auto exact = Get({.url = server.BaseUrl() + "route", .limits = {.max_answer_bytes = c.limit}});
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), c.limit);
  // The connection cut short was closed, not kept: the second exchange needed a new one.
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Answers, OversizedAnswers,
                         ::testing::Values(OversizedCase{"Announced", 256u << 20, false, 1u << 20},
                                           OversizedCase{"Chunked", 256u << 20, true, 1u << 20},
                                           OversizedCase{"SmallLimitChunked", 64u << 20, true, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpGet, ReturnsARedirectionWithoutFollowingIt) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kRedirect);
  auto r = Get({.url = server.BaseUrl() + "route?json={}"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpGet, GivesUpConnectingAtTheConnectTimeout) {
  StalledListener silent;
  const auto start = std::chrono::steady_clock::now();
  auto r = Get({.url = silent.BaseUrl() + "route", .limits = {.timeout = 20s, .connect_timeout = 300ms}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

// Later exchanges with the same server reuse the open connections instead of opening new ones,
// from one thread and from several at once.
TEST(HttpGet, KeepsConnectionsAliveForLaterExchanges) {
  FakeRoutingServer server;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"}));
  EXPECT_EQ(server.RequestCount(), 20u);
  EXPECT_EQ(server.ConnectionCount(), 1u);

  constexpr size_t kThreads = 8;
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (size_t t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (!Get({.url = server.BaseUrl() + "route"})) ++failures;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.RequestCount(), 220u);
  EXPECT_LE(server.ConnectionCount(), 1 + kThreads);
}

// A server that closed a kept connection meanwhile costs nothing: the next exchange opens a new one.
TEST(HttpGet, ReplacesAConnectionTheServerClosed) {
  FakeRoutingServer server;
  ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"}));
  server.SetMode(FakeRoutingServer::Mode::kClose);
  EXPECT_FALSE(Get({.url = server.BaseUrl() + "route"}));
  server.SetMode(FakeRoutingServer::Mode::kAnswer);
  auto r = Get({.url = server.BaseUrl() + "route"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
}

struct RequestLineCase {
  const char* name;
  std::string url_rest;  // after the base URL's "/"
  std::string target;
};

class RequestLines : public ::testing::TestWithParam<RequestLineCase> {};

// Common and unusual URL forms alike reach the server with the request line a general HTTP client
// sends for them.
TEST_P(RequestLines, NameTheTargetOfTheUrl) {
  const auto& c = GetParam();
  FakeRoutingServer server;
  auto r = Get({.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/" + c.url_rest});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, c.target);
}

INSTANTIATE_TEST_SUITE_P(Urls, RequestLines,
                         ::testing::Values(RequestLineCase{"Root", "", "/"},
                                           RequestLineCase{"QueryOnly", "?a=1", "/?a=1"},
                                           RequestLineCase{"JsonQuery", R"(route?json={"a":[1,-2.5e3],"b":"c"})",
                                                           R"(/route?json={"a":[1,-2.5e3],"b":"c"})"},
                                           RequestLineCase{"DotSegments", "a/./b/../route", "/a/route"},
                                           RequestLineCase{"FragmentDropped", "route?x=1#part", "/route?x=1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpGet, ReachesAServerByName) {
  FakeRoutingServer server;
  auto r = Get({.url = "http://localhost:" + std::to_string(server.Port()) + "/route"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(server.RequestCount(), 1u);
}

// Both clients, the built-in one (a GET over plain HTTP) and the general one (a POST), look names up
// through the process's bounded resolver rather than on threads of their own; the general one keeps
// what it found for a while, as its own lookups did.
TEST(HttpGet, BothClientsLookNamesUpThroughTheBoundedResolver) {
  FakeRoutingServer server;
  const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/route";
  const size_t before = SharedResolver().Started();
  auto got = Get({.url = url});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(SharedResolver().Started(), before + 1);
  auto posted = Post({.url = url, .body = std::string("{}"), .content_type = "application/json"});
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(posted->status, 200);
  EXPECT_EQ(SharedResolver().Started(), before + 2);
  auto again = Post({.url = url, .body = std::string("{}"), .content_type = "application/json"});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(SharedResolver().Started(), before + 2) << "the name was looked up a moment ago";
  EXPECT_EQ(server.RequestCount(), 3u);
}

struct RawAnswerCase {
  const char* name;
  std::string answer;
  bool server_closes;
  long status;
  std::string body;
  size_t connections_for_two;  // connections two exchanges take: 1 when the first one was kept
};

class RawAnswers : public ::testing::TestWithParam<RawAnswerCase> {};

TEST_P(RawAnswers, AreReadWholeAndKeepTheConnectionWhenTheyAllowIt) {
  const auto& c = GetParam();
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kRaw);
  server.SetRawAnswer(c.answer, c.server_closes);
  for (int i = 0; i < 2; ++i) {
    auto r = Get({.url = server.BaseUrl() + "route", .limits = {.timeout = 5s}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.ConnectionCount(), c.connections_for_two);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RawAnswers,
    ::testing::Values(
        RawAnswerCase{"Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", 1},
        RawAnswerCase{"Chunked",
                      "HTTP/1.1 201 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\n"
                      "X-Trailer: 1\r\n\r\n",
                      false, 201, "hello", 1},
        RawAnswerCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", 1},
        RawAnswerCase{"InterimFirst", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                      false, 200, "ok", 1},
        RawAnswerCase{"Http10KeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
                      false, 200, "ok", 1},
        RawAnswerCase{"Http10ToTheEnd", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 200, "until the end", 2},
        RawAnswerCase{"ConnectionClose", "HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbusy",
                      true, 503, "busy", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A kept connection the server closed while it was idle is noticed and replaced.
TEST(HttpGet, ReplacesAKeptConnectionClosedWhileIdle) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kRaw);
  // Announces nothing, then closes once the client has been quiet for a while.
  server.SetRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true);
  ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"}));
  std::this_thread::sleep_for(200ms);
  auto r = Get({.url = server.BaseUrl() + "route"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A kept connection dropped as the request arrives costs one more try on a new connection; an
// answer that began and broke off, or a new connection dropped, is a failure asked no second time.
TEST(HttpGet, SendsAgainOnlyWhenAKeptConnectionBroughtNothing) {
  FakeRoutingServer server;
  server.SetRequestsPerConnection(1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"})) << i;
  // The first on a new connection, then for each later exchange the kept connection's refusal and
  // the answer on a new one.
  EXPECT_EQ(server.RequestCount(), 5u);
  EXPECT_EQ(server.ConnectionCount(), 3u);

  FakeRoutingServer broken;
  ASSERT_TRUE(Get({.url = broken.BaseUrl() + "route"}));
  broken.SetMode(FakeRoutingServer::Mode::kRaw);
  broken.SetRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", true);
  EXPECT_FALSE(Get({.url = broken.BaseUrl() + "route"}));
  EXPECT_EQ(broken.RequestCount(), 2u);

  FakeRoutingServer closing;
  closing.SetMode(FakeRoutingServer::Mode::kClose);
  EXPECT_FALSE(Get({.url = closing.BaseUrl() + "route"}));
  EXPECT_EQ(closing.RequestCount(), 1u);
}

// The time-out bounds an exchange on a kept connection too, and the connection that hung is not
// used again.
TEST(HttpGet, AHangingServerCostsTheTimeOutAndItsConnection) {
  FakeRoutingServer server;
  ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"}));
  server.SetMode(FakeRoutingServer::Mode::kHang);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Get({.url = server.BaseUrl() + "route", .limits = {.timeout = 300ms}}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
  server.SetMode(FakeRoutingServer::Mode::kAnswer);
  ASSERT_TRUE(Get({.url = server.BaseUrl() + "route"}));
  EXPECT_EQ(server.RequestCount(), 3u);
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// Sets an environment variable for the scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpGet, PlainHttpTakesAConfiguredProxy) {
  FakeRoutingServer proxy;
  ScopedEnv variable("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
  auto r = Get({.url = "http://routing.invalid:8002/route?json={}"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://routing.invalid:8002/route?json={}");
}

}  // namespace
}  // namespace kindrel::http
