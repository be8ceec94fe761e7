// The demo routing server that scripts/run starts, asked by the service's own clients: the JSON route
// request of the durations and the protobuf route request of the routing client.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "http_call.hpp"
#include "internal/feature.hpp"
#include "routing-service/encoding/polylines/polylines.hpp"
#include "routing-service/routing/routing.hpp"
#include "support/http_client.hpp"
#include "utils/utils.hpp"

namespace kindrel::e2e {
namespace {

// Kilometres divided by this give hours, and times 3600 seconds: 4.2 km is 4.2 / 30 * 3600 = 504
// s.
constexpr double kSpeedKmh = 30.0;  // the server's default

// The demo server binary on a free port, stopped with the fixture.
class DemoRoutingTest : public ::testing::Test {
 protected:
  // The server picks its own port, so the fixture learns it from the first line the child prints,
  // read through a pipe. That read is also the wait for the start: fgets blocks until the line is
  // there or the write end is closed everywhere.
  void SetUp() override {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child must not return into gtest. If exec fails, _exit leaves without flushing the stdio
    // buffers copied from the parent. The parent closes its own write end, so a child that ends
    // silently gives it end of file and not a hang.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(KINDREL_DEMO_ROUTING, KINDREL_DEMO_ROUTING, "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The stream takes over the descriptor, so the fclose below also closes the pipe's read end.
    FILE* lines = ::fdopen(out[0], "r");
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr) << "the server printed nothing";
    std::fclose(lines);
    int port = 0;
    ASSERT_EQ(std::sscanf(line, "demo routing server on 127.0.0.1:%d", &port), 1) << line;
    base_url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  void TearDown() override {
    // TearDown runs even after a failed SetUp. With pid_ still -1, kill would signal every process
    // this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid_ = -1;
  std::string base_url_;
};

TEST_F(DemoRoutingTest, JsonRouteRequestGivesTheGreatCircleDistanceAtItsSpeed) {
  struct Case {
    double lat1, lon1, lat2, lon2;
  };
  // The last case has equal end points and expects a duration of 0, not an error.
  for (const Case c : {Case{45.1934, 5.7681, 45.1913, 5.7146}, Case{45.75, 4.85, 45.76, 4.83},
                       Case{48.8566, 2.3522, 45.764, 4.8357}, Case{45.19, 5.72, 45.19, 5.72}}) {
    SCOPED_TRACE(std::to_string(c.lat1) + "," + std::to_string(c.lon1));
    auto from = internal::NewPoint(c.lat1, c.lon1, "from");
    auto to = internal::NewPoint(c.lat2, c.lon2, "to");
    auto seconds = utils::RouteDuration(base_url_, http::Limits{}, *from, *to);
    ASSERT_TRUE(seconds.has_value()) << seconds.error().message();
    // The cast below cuts off the fraction, so the server must round down as well: 503.9 s has to
    // be answered as 503.
    const double expected = utils::Haversine(c.lat1, c.lon1, c.lat2, c.lon2) / kSpeedKmh * 3600.0;
    EXPECT_EQ(*seconds, static_cast<int64_t>(expected));
  }
  // The tour's ride, campus to station: about 4.2 km, a little over 8 minutes.
  auto seconds = utils::RouteDuration(base_url_, http::Limits{}, *internal::NewPoint(45.1934, 5.7681, "Campus"),
                                      *internal::NewPoint(45.1913, 5.7146, "Grenoble station"));
  ASSERT_TRUE(seconds.has_value());
  EXPECT_EQ(*seconds, 503);
}

TEST_F(DemoRoutingTest, ProtobufRouteRequestGivesOneLegPerPairOfPoints) {
  auto client = routing::NewRoutingService("valhalla", base_url_);
  ASSERT_TRUE(client.has_value());
  // These points are {longitude, latitude}, the reverse of NewPoint's order, which is why
  // Haversine gets index 1 before index 0 below.
  const std::vector<routing::Point> points = {{5.7681, 45.1934}, {5.7146, 45.1913}, {5.7246, 45.1885}};
  auto route = (*client)->Route(points);
  ASSERT_TRUE(route.has_value()) << route.error().message();
  ASSERT_EQ(route->Legs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& a = points[i];
    const auto& b = points[i + 1];
    const double km = utils::Haversine(a[1], a[0], b[1], b[0]);
    EXPECT_NEAR(route->Legs[i].Distance, km, 1e-5);
    EXPECT_EQ(route->Legs[i].Duration, std::chrono::seconds(static_cast<int64_t>(km / kSpeedKmh * 3600.0)));
    // At five decimals a coordinate is off by at most half of 1e-5, which the tolerance allows.
    // Decoded pairs keep the longitude first.
    const auto shape = polylines::Decode(route->Legs[i].Polyline, 5);
    ASSERT_EQ(shape.size(), 2u);
    EXPECT_NEAR(shape[0][0], a[0], 1e-5);
    EXPECT_NEAR(shape[0][1], a[1], 1e-5);
    EXPECT_NEAR(shape[1][0], b[0], 1e-5);
    EXPECT_NEAR(shape[1][1], b[1], 1e-5);
  }
  // The summary joins the shapes of both legs without merging the shared middle point: 2 + 2 = 4.
  EXPECT_EQ(polylines::Decode(route->Summary.Polyline, 5).size(), 4u);
}

TEST_F(DemoRoutingTest, RequestsItCannotAnswerGetAClearRefusal) {
  struct Case {
    std::string target;
    long status;
    std::string error;
    std::string method = "GET";
  };
  // The first row is the control, a complete request that must be answered. The last row is
  // complete too, so only its method can cause the refusal. Error texts are written as they stand
  // in the raw JSON body, hence the escaped quotes around lat and lon.
  const Case cases[] = {
      {"route?json=%7B%22locations%22%3A%5B%7B%22lat%22%3A1%2C%22lon%22%3A2%7D%2C%7B%22lat%22%3A1%2C%22lon%22%3A3%7D%5D%7D",
       200, ""},
      {"route", 400, "the json parameter is missing"},
      {"route?json={\"locations\":[{\"lat\":1,\"lon\":2}]}", 400, "a route needs at least two locations"},
      {"route?json={\"locations\":[{\"lat\":\"1\",\"lon\":2},{\"lat\":1,\"lon\":2}]}", 400,
       "every location needs \\\"lat\\\" and \\\"lon\\\" numbers"},
      {"route?json={\"locations\":", 400, "the json parameter must hold a JSON object"},
      {"route?json=[1,2]", 400, "the json parameter must hold a JSON object"},
      {"isochrone", 404, "only /route is served"},
      {"route?json={\"locations\":[{\"lat\":1,\"lon\":2},{\"lat\":1,\"lon\":3}]}", 405, "route requests are GET",
       "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto answer = HttpCall(c.method, base_url_ + c.target);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // A refusal is compared as a whole body, so an added field or other spacing fails. An empty
    // error text selects the check for a route answer.
    if (!c.error.empty()) EXPECT_EQ(answer.body, "{\"error\":\"" + c.error + "\"}");
    else EXPECT_NE(answer.body.find("\"trip\":{\"summary\":{\"length\":"), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace kindrel::e2e
