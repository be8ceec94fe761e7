#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fixtures/fake_routing_server.hpp"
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
  auto r = Get({.url = server.BaseUrl() + "route", .body = std::string("\x08\x01\x00", 3),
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

}  // namespace
}  // namespace kindrel::http
