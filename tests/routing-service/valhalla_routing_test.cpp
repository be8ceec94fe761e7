/*
 * Runs the Valhalla client against fake servers and checks both the request it puts on the wire
 * and the route or error it gives back. Answer turns plain leg data into a protobuf message,
 * Protobuf wraps that as an HTTP answer, and a handler set on the FakeRoutingServer returns it to
 * a client built through the routing factory. The outcomes fall into three groups: a route, the
 * kNoRoutes error for a readable answer that holds no route, and an exchange or parse error that
 * is also logged. A LogCapture must exist before the request it observes, because it collects
 * lines from its construction on.
 */
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/stalled_listener.hpp"
#include "logging/logger.hpp"
#include "routing-service/encoding/polylines/polylines.hpp"
#include "routing-service/routing/routing.hpp"
#include "routing-service/valhalla/valhalla.hpp"
#include "valhalla_api.pb.h"

namespace kindrel::valhalla {
namespace {

using polylines::Point;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeRoutingServer;
using Points = std::vector<Point>;

// At precision 6 this published text holds the three points below; leg polylines come back at 5.
constexpr const char* kThreePointShape = "_p~iF~ps|U_ulLnnqC_mqNvxq`@";
// Points are longitude first, then latitude, which is the reverse of the order inside the encoded
// text and of the LatLng fields in the request.
const Points kThreePoints = {{-12.02, 3.85}, {-12.095, 4.07}, {-12.6453, 4.3252}};
// Starts where the three-point leg ends.
const Points kFourPoints = {{-12.6453, 4.3252}, {-12.6, 4.3}, {-12.55, 4.25}, {-12.5, 4.2}};

// A text that decodes at precision 6 to `points`: the precision-5 text of the points scaled by ten.
std::string ShapeAtPrecisionSix(const Points& points) {
  // A polyline stores each coordinate as an integer, so scaling moves the decimal point: 4.3252
  // becomes 43.252, which precision 5 writes as 4325200, the same integer that precision 6 gives
  // for 4.3252.
  Points scaled;
  for (const Point& p : points) scaled.push_back({p[0] * 10, p[1] * 10});
  return polylines::Encode(scaled);
}

// Plain data for one leg of a fake answer. The tests fill it by position, so the order shape,
// length, time matters.
struct LegAnswer {
  std::string shape;
  float length = 0;
  double time = 0;
};

::valhalla::Api Answer(const std::vector<std::vector<LegAnswer>>& routes) {
  ::valhalla::Api api;
  ::valhalla::Directions* directions = api.mutable_directions();
  // The outer list holds routes and the inner one their legs, so the braces count: {{}} is one
  // route without legs, while an empty outer list would be directions without any route.
  for (const auto& legs : routes) {
    ::valhalla::DirectionsRoute* route = directions->add_routes();
    for (const LegAnswer& answer : legs) {
      ::valhalla::DirectionsLeg* leg = route->add_legs();
      leg->set_shape(answer.shape);
      leg->mutable_summary()->set_length(answer.length);
      leg->mutable_summary()->set_time(answer.time);
    }
  }
  return api;
}

// The status can be set apart from the body, so that a test can send a readable route under a
// failure status.
FakeResponse Protobuf(const ::valhalla::Api& api, int status = 200) {
  return FakeResponse{status, "application/x-protobuf", api.SerializeAsString()};
}

std::shared_ptr<const routing::RoutingService> Client(const std::string& base_url, http::Limits limits = {}) {
  auto service = routing::NewRoutingService("valhalla", base_url, limits);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(service.has_value());
  return service.value_or(nullptr);
}

void ExpectPoints(const Points& actual, const Points& expected) {
  // A size mismatch ends this helper before the loop could index past the shorter list, but the
  // calling test carries on. Coordinates are compared with a tolerance of a few units in the last
  // place, since decoding scales integers back to doubles.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_DOUBLE_EQ(actual[i][0], expected[i][0]) << "point " << i;
    EXPECT_DOUBLE_EQ(actual[i][1], expected[i][1]) << "point " << i;
  }
}

// Captures the structured log lines of one test.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object, so the destructor must replace it before the
    // members go away. The line arrives as a view and is copied into a string, and the lock lets
    // lines be logged from a thread other than the test's.
    logging::SetSinkForTest([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { logging::SetSinkForTest({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The type is matched exactly, including case, and the error is the given type followed by fixed
// text, so an empty type yields a message that starts with a space. The base URL is not judged
// here: an empty or unusable one still builds a client, and the fault shows up at the first
// request.
TEST(NewRoutingService, OnlyValhallaIsSupported) {
  struct Case {
    std::string type;
    std::string base_url;
    std::string error;  // "" when a client is built
  };
  const std::vector<Case> cases = {
      {"valhalla", "http://routing.example/", ""},
      {"valhalla", "", ""},
      {"valhalla", "not a url", ""},
      {"Valhalla", "http://routing.example/", "Valhalla routing service not supported"},
      {"osrm", "http://routing.example/", "osrm routing service not supported"},
      {"", "http://routing.example/", " routing service not supported"},
  };
  for (const Case& c : cases) {
    auto service = routing::NewRoutingService(c.type, c.base_url);
    if (c.error.empty()) {
      ASSERT_TRUE(service.has_value()) << c.type;
      // The factory returns the interface, so the cast is needed to reach BaseURL and to see that
      // it was kept unchanged.
      const auto* valhalla = dynamic_cast<const ValhallaRouting*>(service->get());
      ASSERT_NE(valhalla, nullptr) << c.type;
      EXPECT_EQ(valhalla->BaseURL, c.base_url);
    } else {
      ASSERT_FALSE(service.has_value()) << c.type;
      EXPECT_EQ(service.error().message(), c.error);
    }
  }
}

TEST(ValhallaRouting, SendsTheRouteRequestAsProtobuf) {
  FakeRoutingServer server;
  server.SetHandler([](const FakeRequest&) { return Protobuf(Answer({{}})); });
  // The base URL is a prefix: the path follows it directly.
  auto client = Client(server.BaseUrl() + "valhalla/");
  // The three points cover a plain position, the origin, whose zeros protobuf could leave out, and
  // negative values.
  ASSERT_TRUE(client->Route({{4.85, 45.75}, {0, 0}, {-1.5, -0.25}}).has_value());

  const std::vector<FakeRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/valhalla/route");
  EXPECT_EQ(request.content_type, "application/x-protobuf");

  ::valhalla::Api sent;
  ASSERT_TRUE(sent.ParseFromString(request.body));
  EXPECT_FALSE(sent.has_directions());
  const ::valhalla::Options& options = sent.options();
  EXPECT_EQ(options.action(), ::valhalla::Options::route);
  EXPECT_EQ(options.costing_type(), ::valhalla::Costing::auto_);
  EXPECT_EQ(options.format(), ::valhalla::Options::pbf);
  ASSERT_EQ(options.locations_size(), 3);
  const double expected[3][2] = {{45.75, 4.85}, {0, 0}, {-0.25, -1.5}};  // latitude, longitude
  for (int i = 0; i < 3; ++i) {
    const ::valhalla::LatLng& ll = options.locations(i).ll();
    // Reading an unset coordinate gives 0 as well, so the values alone could not tell a location
    // at 0,0 from one that was never filled in. The case of the oneof shows that the field was
    // really set.
    EXPECT_EQ(ll.has_lat_case(), ::valhalla::LatLng::kLat) << "location " << i;
    EXPECT_EQ(ll.has_lng_case(), ::valhalla::LatLng::kLng) << "location " << i;
    EXPECT_EQ(ll.lat(), expected[i][0]) << "location " << i;
    EXPECT_EQ(ll.lng(), expected[i][1]) << "location " << i;
  }

  // On the wire the point at 0,0 is a location (field 14) holding ll (field 1) with lat (1) and
  // lng (2) both written as 64-bit zeros.
  const std::string zero_location = std::string("\x72\x14\x0a\x12\x09", 5) + std::string(8, '\0') + "\x11" +
                                    std::string(8, '\0');
  // A protobuf tag is the field number times 8 plus the wire type: 14*8+2 is 0x72, 1*8+2 is 0x0a,
  // 1*8+1 is 0x09 and 2*8+1 is 0x11. Each coordinate takes 1+8 bytes, so ll is 18 long (0x12), and
  // with its own tag and length the location is 20 (0x14).
  EXPECT_NE(request.body.find(zero_location), std::string::npos);
}

TEST(ValhallaRouting, FirstRouteLegsAndSummary) {
  FakeRoutingServer server;
  const std::string four_point_shape = ShapeAtPrecisionSix(kFourPoints);
  server.SetHandler([&](const FakeRequest&) {
    return Protobuf(Answer({
        {{kThreePointShape, 12.5f, 59.99}, {four_point_shape, 3.25f, 120.0}},
        {{kThreePointShape, 99.0f, 999.0}},  // a second route is ignored
    }));
  });
  auto route = Client(server.BaseUrl())->Route({{-12.02, 3.85}, {-12.6453, 4.3252}, {-12.5, 4.2}});
  ASSERT_TRUE(route.has_value()) << route.error().message();

  ASSERT_EQ(route->Legs.size(), 2u);
  // 12.5 and 3.25 are exact in a float, so they survive the widening to double and can be compared
  // without a tolerance.
  EXPECT_EQ(route->Legs[0].Distance, 12.5);
  EXPECT_EQ(route->Legs[0].Duration, std::chrono::seconds(59));
  EXPECT_EQ(route->Legs[1].Distance, 3.25);
  EXPECT_EQ(route->Legs[1].Duration, std::chrono::seconds(120));
  ExpectPoints(polylines::Decode(route->Legs[0].Polyline, 5), kThreePoints);
  ExpectPoints(polylines::Decode(route->Legs[1].Polyline, 5), kFourPoints);
  // Precision 5 text of the first leg, known independently of the encoder: the published example's
  // points divided by ten.
  EXPECT_EQ(route->Legs[0].Polyline, "o}nV~sjhA_~i@vsM_zp@jnjB");

  Points joined = kThreePoints;
  joined.insert(joined.end(), kFourPoints.begin(), kFourPoints.end());
  // The summary is one text over all legs, 3 + 4 = 7 points. Gluing the leg texts together would
  // not give this, because the first pair of a polyline is an offset from 0,0 and would be read as
  // an offset from the previous leg's last point.
  const Points summary = polylines::Decode(route->Summary.Polyline, 5);
  ExpectPoints(summary, joined);
  // Stops the test before the indexing below, which a failure inside ExpectPoints would not do.
  ASSERT_EQ(summary.size(), 7u);
  EXPECT_EQ(summary[2], summary[3]);  // the junction point occurs twice
}

TEST(ValhallaRouting, LegDurationsAreWholeSeconds) {
  struct Case {
    double time;
    std::chrono::nanoseconds duration;
  };
  // Fractions are cut, not rounded, so 59.99 gives 59. A finite time too large for the duration is
  // capped at the whole seconds that fit in 64-bit nanoseconds, 9223372036, while infinity counts
  // as 0.
  const std::vector<Case> cases = {
      {59.99, std::chrono::seconds(59)},
      {0.999, std::chrono::seconds(0)},
      {3600.5, std::chrono::seconds(3600)},
      {1e300, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max())},
      // No trip takes a negative time, and one that is no finite number tells nothing: both count as 0.
      {-1.5, std::chrono::seconds(0)},
      {-5, std::chrono::seconds(0)},
      {-1e300, std::chrono::seconds(0)},
      {std::numeric_limits<double>::quiet_NaN(), std::chrono::seconds(0)},
      {std::numeric_limits<double>::infinity(), std::chrono::seconds(0)},
      {-std::numeric_limits<double>::infinity(), std::chrono::seconds(0)},
  };
  FakeRoutingServer server;
  for (const Case& c : cases) {
    server.SetHandler([&](const FakeRequest&) { return Protobuf(Answer({{{"??", 1.0f, c.time}}})); });
    auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
    ASSERT_TRUE(route.has_value()) << c.time;
    ASSERT_EQ(route->Legs.size(), 1u);
    EXPECT_EQ(route->Legs[0].Duration, c.duration) << c.time;
  }
}

// A route without legs is a success with an empty summary, unlike an answer without routes, which
// is an error.
TEST(ValhallaRouting, RouteWithoutLegsGivesEmptyResult) {
  FakeRoutingServer server;
  server.SetHandler([](const FakeRequest&) { return Protobuf(Answer({{}})); });
  auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
  ASSERT_TRUE(route.has_value());
  EXPECT_TRUE(route->Legs.empty());
  EXPECT_EQ(route->Summary.Polyline, "");
}

TEST(ValhallaRouting, AnswersWithoutRoutes) {
  // An empty body is a valid protobuf message with every field unset, so it parses and ends as
  // kNoRoutes even under status 500. Nothing is logged for these cases, because the exchange
  // itself worked.
  struct Case {
    const char* name;
    FakeResponse response;
  };
  ::valhalla::Api directions_without_routes;
  directions_without_routes.mutable_directions();
  const std::vector<Case> cases = {
      {"empty body", FakeResponse{200, "application/x-protobuf", ""}},
      {"empty body with a failure status", FakeResponse{500, "text/plain", ""}},
      {"directions without routes", Protobuf(directions_without_routes)},
      {"answer echoing options only", Protobuf([] {
         ::valhalla::Api api;
         api.mutable_options()->set_action(::valhalla::Options::route);
         return api;
       }())},
  };
  FakeRoutingServer server;
  for (const Case& c : cases) {
    LogCapture log;
    server.SetHandler([&](const FakeRequest&) { return c.response; });
    auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
    ASSERT_FALSE(route.has_value()) << c.name;
    EXPECT_EQ(route.error().message(), kNoRoutes) << c.name;
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// A readable route counts whatever the status says. A failure status therefore matters only
// through the body that comes with it.
TEST(ValhallaRouting, StatusIsNotExamined) {
  FakeRoutingServer server;
  server.SetHandler([](const FakeRequest&) { return Protobuf(Answer({{{"??", 2.0f, 10.0}}}), 503); });
  auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
  ASSERT_TRUE(route.has_value());
  ASSERT_EQ(route->Legs.size(), 1u);
  EXPECT_EQ(route->Legs[0].Duration, std::chrono::seconds(10));
}

// The one error line of a failed exchange, and the error it carries.
void ExpectExchangeErrorLogged(const std::vector<std::string>& lines, const Error& error) {
  ASSERT_EQ(lines.size(), 1u);
  boost::system::error_code ec;
  const boost::json::value event = boost::json::parse(lines[0], ec);
  ASSERT_FALSE(ec) << lines[0];
  const boost::json::object& object = event.as_object();
  // A member that is missing or not a string becomes "<absent>", so the comparison fails with a
  // readable text instead of an exception from the JSON library.
  auto text = [&](const char* member) -> std::string {
    const boost::json::value* value = object.if_contains(member);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string("<absent>");
  };
  EXPECT_EQ(text("level"), "error");
  EXPECT_EQ(text("message"), kRequestErrorLog);
  EXPECT_EQ(text("error"), error.message());
  EXPECT_FALSE(error.message().empty());
}

TEST(ValhallaRouting, FailedExchangeIsLoggedAndReturned) {
  std::string down_url;
  {
    // The server lives only for this block, so its address remains known while nothing serves it
    // any more.
    FakeRoutingServer gone;
    down_url = gone.BaseUrl();
  }
  FakeRoutingServer endless;
  endless.SetMode(FakeRoutingServer::Mode::kHuge);
  endless.SetHugeAnswer(64u << 20, true);
  testing::StalledListener silent;
  struct Case {
    const char* name;
    std::string base_url;
    http::Limits limits = {};
  };
  const std::vector<Case> cases = {
      {"server down", down_url},
      {"unusable URL", "no-such-scheme://x/"},
      {"empty base URL", ""},
      {"answer over the size limit", endless.BaseUrl(), {.max_answer_bytes = 1u << 20}},
      {"no answer to the connection",
       silent.BaseUrl(),
       {.timeout = std::chrono::seconds(20), .connect_timeout = std::chrono::milliseconds(300)}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto route = Client(c.base_url, c.limits)->Route({{0, 0}, {1, 1}});
    // The silent listener's case allows 20 seconds in total but 300 ms to connect, so ending
    // within 5 seconds shows that the connect limit was the one that applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    ASSERT_FALSE(route.has_value()) << c.name;
    ExpectExchangeErrorLogged(log.lines(), route.error());
  }
  EXPECT_EQ(endless.RequestCount(), 1u);
  // The client must give up soon after its 1 MiB limit instead of taking the whole 64 MiB. The
  // bound is looser than the limit because socket buffers accept bytes that the client has not
  // read.
  EXPECT_LT(endless.HugeBytesSent(), 32u << 20);
}

// A redirection is read as the answer it is (no directions), never followed.
TEST(ValhallaRouting, RedirectionIsNotFollowed) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kRedirect);
  auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error().message(), kNoRoutes);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(ValhallaRouting, AnswerThatIsNotAnApiMessage) {
  FakeRoutingServer server;
  struct Case {
    const char* name;
    std::string body;
  };
  // A leg shape that is not UTF-8 is refused like the server's other malformed answers.
  ::valhalla::Api bad_shape = Answer({{{"??", 1.0f, 1.0}}});
  std::string bad_shape_bytes = bad_shape.SerializeAsString();
  // The replacement has the same two bytes of length, so the length prefixes around it stay right
  // and only the check that a protobuf string is UTF-8 can refuse the message.
  bad_shape_bytes.replace(bad_shape_bytes.find("??"), 2, "\xff\xfe");
  // The truncated body ends after 10 bytes while its outer length prefix announces more, so
  // parsing runs out of input. Unlike an answer without routes, each of these cases is logged as
  // well as returned.
  const std::vector<Case> cases = {
      {"invalid wire type", "\xff\xff\xff\xff"},
      {"truncated message", Answer({{{kThreePointShape, 1.0f, 1.0}}}).SerializeAsString().substr(0, 10)},
      {"shape that is not text", bad_shape_bytes},
  };
  for (const Case& c : cases) {
    LogCapture log;
    server.SetHandler([&](const FakeRequest&) { return FakeResponse{200, "application/x-protobuf", c.body}; });
    auto route = Client(server.BaseUrl())->Route({{0, 0}, {1, 1}});
    ASSERT_FALSE(route.has_value()) << c.name;
    EXPECT_EQ(route.error().message(), kParseError) << c.name;
    ExpectExchangeErrorLogged(log.lines(), route.error());
  }
}

}  // namespace
}  // namespace kindrel::valhalla
