#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"

namespace kindrel::http {
namespace {

using kindrel::testing::FakeResponse;
using kindrel::testing::FakeRoutingServer;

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
  EXPECT_FALSE(Get({.url = server.BaseUrl(), .timeout = std::chrono::milliseconds(300)}));
  server.SetMode(FakeRoutingServer::Mode::kClose);
  EXPECT_FALSE(Get({.url = server.BaseUrl()}));
  EXPECT_FALSE(Get({.url = ""}));
  EXPECT_FALSE(Get({.url = "no-scheme"}));
  EXPECT_FALSE(Get({.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "route"}));
}

}  // namespace
}  // namespace kindrel::http
