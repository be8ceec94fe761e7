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

// The demo server binary on a free port, stopped with the fixture; `speed` is its --speed, if any.
class DemoRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(nullptr); }
  // Starts the server on port 0, so that the system picks a free port, and learns the number from
  // the first line the server prints. Waiting for that line also keeps a test from asking before
  // the server has announced itself.
  void Start(const char* speed) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      // execl returns only when it fails. _exit then ends the child at once, without running the
      // exit handlers or flushing the stdio buffers it copied from the test process.
      const char* bin = KINDREL_DEMO_ROUTING;
      if (speed != nullptr) ::execl(bin, bin, "--port", "0", "--speed", speed, static_cast<char*>(nullptr));
      else ::execl(bin, bin, "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The write end had to be closed in this process first: if the child dies without printing,
    // fgets then meets the end of the pipe instead of waiting forever. The FILE owns out[0], so
    // fclose closes the descriptor too.
    FILE* lines = ::fdopen(out[0], "r");
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr) << "the server printed nothing";
    std::fclose(lines);
    int port = 0;
    ASSERT_EQ(std::sscanf(line, "demo routing server on 127.0.0.1:%d", &port), 1) << line;
    base_url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  void TearDown() override { Stop(); }
  // May be called more than once. Setting pid_ to -1 keeps TearDown from signalling a process that
  // a test has already stopped and waited for.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Asks for the duration through the JSON route request, latitude before longitude. A failed
  // request is reported here and gives -1, which no expected duration equals.
  int64_t Seconds(double lat1, double lon1, double lat2, double lon2) {
    auto seconds = utils::RouteDuration(base_url_, http::Limits{}, *internal::NewPoint(lat1, lon1, "from"),
                                        *internal::NewPoint(lat2, lon2, "to"));
    EXPECT_TRUE(seconds.has_value()) << seconds.error().message();
    return seconds.value_or(-1);
  }

  pid_t pid_ = -1;
  std::string base_url_;
};

// Durations shaped like driving: slow across town, faster between towns, near motorway speed on
// long trips; each figure within what a road trip of that kind takes.
TEST_F(DemoRoutingTest, JsonRouteRequestDrivesFasterTheLongerTheTrip) {
  struct Case {
    const char* trip;
    double lat1, lon1, lat2, lon2;
    int64_t at_least, at_most;  // seconds
  };
  // The rows must stay in order of growing distance, because the loop compares each speed with
  // that of the row before.
  const Case cases[] = {
      {"around the block, 0.8 km", 45.1913, 5.7146, 45.1885, 5.7246, 90, 150},
      {"campus to Grenoble station, 4.2 km", 45.1934, 5.7681, 45.1913, 5.7146, 7 * 60, 11 * 60},
      {"Grenoble station to Lyon Perrache, 93 km", 45.1913, 5.7146, 45.7489, 4.8258, 65 * 60, 85 * 60},
      {"Paris Gare de Lyon to Marseille Saint-Charles, 658 km", 48.8443, 2.3744, 43.3026, 5.3806, 390 * 60, 450 * 60},
  };
  double last_kmh = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trip);
    const int64_t seconds = Seconds(c.lat1, c.lon1, c.lat2, c.lon2);
    EXPECT_GE(seconds, c.at_least);
    EXPECT_LE(seconds, c.at_most);
    // Straight-line kilometres over hours. For the last row, 658 km in 390 to 450 minutes is
    // roughly 101 to 88 km/h.
    const double kmh = utils::Haversine(c.lat1, c.lon1, c.lat2, c.lon2) / (static_cast<double>(seconds) / 3600.0);
    EXPECT_GT(kmh, last_kmh) << "a longer trip is driven faster";
    last_kmh = kmh;
  }
  // The README's tour quotes this figure for its booking.
  EXPECT_EQ(Seconds(45.1934, 5.7681, 45.1913, 5.7146), 525);
  EXPECT_EQ(Seconds(45.19, 5.72, 45.19, 5.72), 0) << "no distance, no time";
}

TEST_F(DemoRoutingTest, FixedSpeedDrivesEveryTripAtIt) {
  // SetUp has already started a server without --speed. It must be stopped first, as Start
  // overwrites pid_ and the earlier process could then no longer be stopped.
  Stop();
  Start("30");
  for (const double lat2 : {45.1913, 45.7489, 43.3026}) {
    SCOPED_TRACE(lat2);
    const double km = utils::Haversine(45.1934, 5.7681, lat2, 5.7146);
    // At 30 km/h each kilometre takes 120 s. The cast drops the fraction, so the server must round
    // down to whole seconds as well.
    EXPECT_EQ(Seconds(45.1934, 5.7681, lat2, 5.7146), static_cast<int64_t>(km / 30.0 * 3600.0));
  }
}

TEST_F(DemoRoutingTest, ProtobufRouteRequestGivesOneLegPerPairOfPoints) {
  auto client = routing::NewRoutingService("valhalla", base_url_);
  ASSERT_TRUE(client.has_value());
  // Points hold longitude first, the reverse of Haversine and Seconds, which is why the calls
  // below pass a[1] before a[0].
  const std::vector<routing::Point> points = {{5.7681, 45.1934}, {5.7146, 45.1913}, {5.7246, 45.1885}};
  auto route = (*client)->Route(points);
  ASSERT_TRUE(route.has_value()) << route.error().message();
  // Three points make two legs. The check is fatal because the loop indexes both.
  ASSERT_EQ(route->Legs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& a = points[i];
    const auto& b = points[i + 1];
    const double km = utils::Haversine(a[1], a[0], b[1], b[0]);
    EXPECT_NEAR(route->Legs[i].Distance, km, 1e-5);
    // Each leg at the speed of its own length, as the JSON request of that pair alone answers.
    EXPECT_EQ(route->Legs[i].Duration, std::chrono::seconds(Seconds(a[1], a[0], b[1], b[0])));
    // Five decimals is the precision of the encoding, so a decoded coordinate can differ from the
    // one sent by a rounding step; hence the 1e-5 tolerance. Decoded points are longitude first
    // too.
    const auto shape = polylines::Decode(route->Legs[i].Polyline, 5);
    ASSERT_EQ(shape.size(), 2u);
    EXPECT_NEAR(shape[0][0], a[0], 1e-5);
    EXPECT_NEAR(shape[0][1], a[1], 1e-5);
    EXPECT_NEAR(shape[1][0], b[0], 1e-5);
    EXPECT_NEAR(shape[1][1], b[1], 1e-5);
  }
  // Four is two points for each of the two legs, so the middle point, where they meet, is counted
  // twice.
  EXPECT_EQ(polylines::Decode(route->Summary.Polyline, 5).size(), 4u);
}

TEST_F(DemoRoutingTest, RequestsItCannotAnswerGetAClearRefusal) {
  // An empty error marks a row that must be answered with a trip. Otherwise the text is compared
  // as it stands inside the JSON body, so quotes in it carry their backslashes.
  struct Case {
    std::string target;
    long status;
    std::string error;
    std::string method = "GET";
  };
  // The first row is the percent-encoded form of the JSON that the last row sends unencoded. As
  // that request can be answered, the 405 comes from the DELETE alone.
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
    if (!c.error.empty()) EXPECT_EQ(answer.body, "{\"error\":\"" + c.error + "\"}");
    else EXPECT_NE(answer.body.find("\"trip\":{\"summary\":{\"length\":"), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace kindrel::e2e
