// The real binary as an operator runs it: the admin listener (health, readiness, metrics), the
// access log of both doors, readiness that follows the database, and the graceful stop on SIGTERM.

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "health_check.grpc.pb.h"
#include "http_call.hpp"
#include "kindrel-api.grpc.pb.h"
#include "service_process.hpp"

namespace kindrel::e2e {
namespace {

using namespace std::chrono_literals;
using kindrel::testing::NewUuid;

// The characters $, / and . are why the Service constructor puts this key in quotes in the YAML.
// The same text is sent as the bearer token, and the log tests search stderr for it to show that
// it stays out.
constexpr const char* kApiKey = "$2a$10$Ops.Test/Key.Of.Sixty.Characters.With.Capitals.0123456789abcd";
// The config maps kApiKey to this name, and the REST bodies and queries repeat it. AccessLog
// spells it out again inside a regex with escaped dots, so a change here needs the same change
// there.
constexpr const char* kOperator = "ops.operator.example";

// The defaults give a service on the shared test database with no routing server behind it; a test
// overrides only what it is about.
struct Options {
  kindrel::testing::PgSettings pg = kindrel::testing::TestPostgres();
  // Stands in for tests that never book a trip. Each test that sends a booking replaces it with
  // the address of its own FakeRoutingServer.
  std::string base_url = "http://127.0.0.1:9/";
  // Appended as it stands after the admin block, so it must start at column zero and end in a
  // newline, for example "logging:\n  format: json\n".
  std::string extra;  // more YAML at the top level
};

// A service with both doors and the admin listener, on ports of its own.
class Service {
 public:
  // The ports are drawn first because the YAML has to name them. The child is started here but its
  // listeners open later, so a test that sends requests calls WaitServing() first.
  explicit Service(const Options& o) : grpc_port_(FreePort()), rest_port_(FreePort()), admin_port_(FreePort()) {
    // The storage block is joined directly to "name: ops", so it has to end with a newline of its
    // own.
    std::string yaml = kindrel::testing::StorageConfigYaml(o.pg, "kindrel") + "name: ops\nservices:\n  grpc:\n" +
                       "    enable: true\n    ip: 127.0.0.1\n    port: " + std::to_string(grpc_port_) +
                       "\n  kindrel-api:\n    enable: true\n    address: 127.0.0.1:" + std::to_string(rest_port_) +
                       "\n    authorized_operators:\n      \"" + kApiKey + "\": " + kOperator +
                       "\nrouting:\n  type: valhalla\n  valhalla:\n    base_url: \"" + o.base_url +
                       "\"\nadmin:\n  address: 127.0.0.1:" + std::to_string(admin_port_) + "\n" + o.extra;
    // ServiceProcess writes each map entry as a file in the child's working directory. The Signals
    // test later edits this same config.yaml there before it sends SIGHUP.
    process_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{{"config.yaml", yaml}}, BaseEnv());
  }

  int rest_port() const { return rest_port_; }
  int grpc_port() const { return grpc_port_; }
  // Each port has its own 10 s, so a slow start can take up to 30 s, and the first port that fails
  // ends the wait. An accepted connection is enough here; readiness is a separate question for
  // /readyz.
  bool WaitServing() {
    return process_->WaitListening(grpc_port_, 10s) && process_->WaitListening(rest_port_, 10s) &&
           process_->WaitListening(admin_port_, 10s);
  }
  ServiceProcess& process() { return *process_; }
  std::string Rest(const std::string& path) const { return Url(rest_port_, path); }
  std::string Admin(const std::string& path) const { return Url(admin_port_, path); }
  // Every call builds a new channel, which the stub keeps alive. The temporary in
  // s.Stub()->Call(...) lasts to the end of the full expression, long enough for a blocking call.
  std::unique_ptr<KindrelService::Stub> Stub() const { return KindrelService::NewStub(Channel()); }
  std::unique_ptr<grpc::health::v1::Health::Stub> HealthStub() const {
    return grpc::health::v1::Health::NewStub(Channel());
  }

 private:
  static std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::shared_ptr<grpc::Channel> Channel() const {
    return grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port_), grpc::InsecureChannelCredentials());
  }

  int grpc_port_, rest_port_, admin_port_;
  // Destroying it kills a child that still runs and deletes its directory, so the output has to be
  // read while the Service exists.
  std::unique_ptr<ServiceProcess> process_;
};

std::vector<std::string> Auth() {
  return {std::string("Authorization: Bearer ") + kApiKey, "Content-Type: application/json"};
}

// A driver and a passenger of the operator, stored through REST.
struct People {
  // Fresh ids for each object keep tests apart although they share one database.
  std::string driver = NewUuid(), passenger = NewUuid();
};
// The checks are EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns
// void. After a failure the ids are still returned, and the booking that follows will probably
// fail as well.
People PublishThroughRest(const Service& s) {
  People p;
  // Both users carry kOperator, the operator that the bearer key stands for in the config.
  auto d = HttpCall("POST", s.Rest("/driver_regular_availabilities"),
                    R"({"address":"Gare","latitude":45.19,"longitude":5.72,"radius":10,)"
                    R"("availabilities":[{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}],)"
                    R"("user":{"id":")" +
                        p.driver + R"(","operator":")" + kOperator + R"(","alias":"dan"}})",
                    Auth());
  EXPECT_EQ(d.status, 201) << d.body;
  auto pa = HttpCall("POST", s.Rest("/passenger"),
                     R"({"user":{"id":")" + p.passenger + R"(","operator":")" + kOperator + R"(","alias":"pia"}})",
                     Auth());
  EXPECT_EQ(pa.status, 201) << pa.body;
  return p;
}

// The same people through gRPC, where they belong to the service's own operator.
People PublishThroughGrpc(const Service& s) {
  // These are new ids, separate from those made through REST, which is why SendBookings publishes
  // one pair for each door.
  People p;
  auto stub = s.Stub();
  // A ClientContext serves a single call, hence a second one for the passenger request below.
  grpc::ClientContext dctx;
  DriverRegularAvailabilities dreq;
  auto* dr = dreq.mutable_driver_request();
  dr->mutable_driver_address()->set_lat(45.19);
  dr->mutable_driver_address()->set_long_(5.72);
  dr->set_driver_radius(10);
  dr->mutable_driver()->set_id(p.driver);
  dr->mutable_driver()->set_alias("dan");
  auto* slot = dreq.add_driver_availabilities();
  slot->set_dayofweek(MON);
  slot->set_starttime("9:00 AM");
  slot->set_endtime("10:00 AM");
  DriverAvailabilitiesResponse dresp;
  EXPECT_TRUE(stub->SetDriverRegularAvailabilities(&dctx, dreq, &dresp).ok());
  grpc::ClientContext pctx;
  PassengerTripRequest preq;
  preq.mutable_passenger()->set_id(p.passenger);
  preq.mutable_passenger()->set_alias("pia");
  PassengerTripResponse presp;
  EXPECT_TRUE(stub->SetPassengerTrip(&pctx, preq, &presp).ok());
  return p;
}

// Blocks until the service answers and hands back the whole answer, so the caller decides which
// status is right. The pickup time 1704101400 is a Monday at 9:30 AM UTC, inside the driver's MON
// slot from 9:00 AM to 10:00 AM.
HttpAnswer PostBooking(const Service& s, const People& p, const std::string& id,
                       const std::vector<std::string>& more_headers = {}) {
  auto headers = Auth();
  headers.insert(headers.end(), more_headers.begin(), more_headers.end());
  return HttpCall("POST", s.Rest("/bookings"),
                  R"({"id":")" + id + R"(","passengerId":")" + p.passenger + R"(","driverId":")" + p.driver +
                      R"(","status":"WAITING_DRIVER_CONFIRMATION","operator":")" + kOperator +
                      R"(","departure_address_lat":45.19,"departure_address_long":5.72,)"
                      R"("destination_address_lat":45.2,"destination_address_long":5.8,)"
                      R"("departure_address":"Gare","destination_address":"Campus","pickup_date":1704101400})",
                  headers);
}

// The status is returned unchecked because the drain tests accept a failure here. The 30 s
// deadline keeps a call from waiting without end when the routing server does not answer.
grpc::Status CreateBookingThroughGrpc(const Service& s, const People& p, const std::string& id) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 30s);
  CreateBookingKindrelRequest req;
  auto* b = req.mutable_booking();
  b->set_id(id);
  b->set_passengerid(p.passenger);
  b->set_driverid(p.driver);
  b->set_status(CONFIRMED);
  b->mutable_departure_address()->set_lat(45.19);
  b->mutable_departure_address()->set_long_(5.72);
  b->mutable_destination_address()->set_lat(45.2);
  b->mutable_destination_address()->set_long_(5.8);
  b->mutable_pickup_date()->set_seconds(1704101400);
  CreateBookingKindrelResponse resp;
  return s.Stub()->CreateBookingKindrel(&ctx, req, &resp);
}

// Asks the database directly, so it also works after the service has exited. The count arrives as
// text and is compared with "1"; a failed query fails the test and counts as not stored.
bool Stored(const kindrel::testing::PgSettings& pg, const std::string& booking) {
  auto count = kindrel::testing::Exec(pg, "SELECT count(*) FROM kindrel.bookings WHERE booking_id = '" + booking + "'");
  EXPECT_TRUE(count.has_value());
  return count && *count == "1";
}

// The samples of a metrics text as prometheus_client's parser reads them: "type name {labels} value".
std::vector<std::string> ParsedSamples(const std::string& text) {
  // mkstemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/kindrel-metrics.XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the parser opens it.
  std::ofstream(path) << text;
  ::close(fd);
  // The parser's error output is merged into its normal output, so that a rejected text explains
  // itself in the failure message of the pclose check.
  std::string cmd = "/usr/bin/python3 " + kindrel::testing::SourceDir() + "/tests/e2e/parse_metrics.py < " + path +
                    " 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  std::string printed;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) printed.append(buf, n);
  // pclose waits for the script and gives its exit status. Anything but 0 means the script did not
  // get through the text.
  EXPECT_EQ(pclose(out), 0) << printed;
  ::unlink(path);
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The pattern has to cover the whole line, so one that ends in 1\.0 does not accept a value of
// 1.05, and a label that is not in the pattern makes the match fail.
bool HasSample(const std::vector<std::string>& samples, const std::string& pattern) {
  const std::regex re(pattern);
  return std::any_of(samples.begin(), samples.end(), [&](const std::string& l) { return std::regex_match(l, re); });
}

// Turns both outcomes into text, the status name or "error" with the gRPC code, so that Eventually
// can poll it and a failed call shows up in the comparison instead of ending the poll.
std::string HealthOf(const Service& s, const std::string& service) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  auto st = s.HealthStub()->Check(&ctx, req, &resp);
  if (!st.ok()) return "error " + std::to_string(st.error_code());
  return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(resp.status());
}

// Polls until `probe` gives `want` or the time is up; the last value seen.
template <class F>
auto Eventually(F probe, decltype(probe()) want, std::chrono::milliseconds timeout = 15s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The first probe runs before the clock is looked at, so even a tiny timeout gives a real value.
  // On a timeout the caller's EXPECT_EQ prints the last value seen, not merely that time ran out.
  // The time a probe takes is not cut off by the deadline.
  auto got = probe();
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    got = probe();
  }
  return got;
}

// Sends a known number of requests through a newly started service, which makes exact counter
// values possible. An extra request added before the scrape can change the expected figures below.
TEST(AdminListener, HealthReadinessAndMetricsThatAPrometheusParserReads) {
  KINDREL_REQUIRE_POSTGRES();
  kindrel::testing::FakeRoutingServer routing;
  routing.SetRouteTime(600);
  Options o;
  o.base_url = routing.BaseUrl();
  Service s(o);
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();

  auto healthz = HttpCall("GET", s.Admin("/healthz"));
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok\n");
  auto readyz = HttpCall("GET", s.Admin("/readyz"));
  EXPECT_EQ(readyz.status, 200) << readyz.body;
  EXPECT_EQ(readyz.body, "ready\n");
  EXPECT_EQ(HealthOf(s, ""), "SERVING");
  EXPECT_EQ(HealthOf(s, "KindrelService"), "SERVING");
  // the operators' port has no admin routes
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) EXPECT_EQ(HttpCall("GET", s.Rest(path)).status, 404);

  // One booking on each door: together they account for the two answered routing requests expected
  // in the metrics.
  People people = PublishThroughRest(s);
  ASSERT_EQ(PostBooking(s, people, NewUuid()).status, 201);
  // The search starts at the published driver's own coordinates and uses the same Monday time as
  // the bookings. It is what moves the kindrel_search counters.
  auto search = HttpCall("GET",
                         s.Rest("/driver_journeys?departureLat=45.19&departureLng=5.72&arrivalLat=45.2&"
                                "arrivalLng=5.8&departureDate=1704101400&operator=") +
                             kOperator,
                         "", Auth());
  EXPECT_EQ(search.status, 200) << search.body;
  ASSERT_TRUE(CreateBookingThroughGrpc(s, PublishThroughGrpc(s), NewUuid()).ok());

  auto metrics = HttpCall("GET", s.Admin("/metrics"));
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics.headers;
  auto samples = ParsedSamples(metrics.body);
  // Figures fixed by the requests above are exact, such as 1.0 for PostBookings. Those that depend
  // on what the shared database holds, or on the moment of the scrape, need only be a number or a
  // nonzero one. The le=+Inf bucket is cumulative, so it counts the single SetPassengerTrip call
  // however long it took.
  const char* want[] = {
      R"(counter kindrel_requests_total \{door=rest,route=PostBookings,status=201\} 1\.0)",
      R"(counter kindrel_requests_total \{door=rest,route=PassengerPost,status=201\} 1\.0)",
      R"(counter kindrel_requests_total \{door=grpc,route=/KindrelService/CreateBookingKindrel,status=OK\} 1\.0)",
      R"(histogram kindrel_request_duration_seconds_count \{door=rest,route=PostBookings\} 1\.0)",
      R"(histogram kindrel_request_duration_seconds_bucket \{door=grpc,le=\+Inf,route=/KindrelService/SetPassengerTrip\} 1\.0)",
      // One route request per booking, whose figures are both stored and answered.
      R"(counter kindrel_routing_requests_total \{outcome=answered\} 2\.0)",
      R"(histogram kindrel_routing_request_duration_seconds_count \{outcome=answered\} 2\.0)",
      R"(counter kindrel_searches_total \{\} [1-9][0-9]*\.0)",
      R"(counter kindrel_search_rows_read_total \{\} [1-9][0-9]*\.0)",
      R"(counter kindrel_search_drivers_returned_total \{\} [0-9]+\.0)",
      R"(gauge kindrel_db_pool_connections \{state=open\} [1-9][0-9]*\.0)",
      R"(gauge kindrel_db_pool_connections \{state=in_use\} [0-9]+\.0)",
      R"(gauge kindrel_db_pool_connections \{state=waiting\} 0\.0)",
      R"(gauge kindrel_db_pool_connections \{state=max\} 32\.0)",
      R"(gauge kindrel_ready \{\} 1\.0)",
      R"(gauge kindrel_build_info \{compiler=[^,]+,version=[^,]+\} 1\.0)",
  };
  for (const char* pattern : want) EXPECT_TRUE(HasSample(samples, pattern)) << pattern << "\n" << metrics.body;
  // admin requests are neither logged nor counted as requests of a door
  EXPECT_EQ(metrics.body.find("healthz"), std::string::npos);
}

// Runs the same requests against one service per log format. Each door gets a request that fails,
// with an id chosen by the client, and the id must come back in the answer as well as in the log
// line.
TEST(AccessLog, BothDoorsLogStatusClientBytesAndTheRequestIdTheyEcho) {
  KINDREL_REQUIRE_POSTGRES();
  struct Case {
    const char* format;
    std::regex rest_line, grpc_line;
  };
  // Both formats carry the same facts, so a new log field needs all four expressions changed. They
  // are matched against whole lines. The duration is left open because it varies, while the byte
  // count is fixed at 0 for the failed gRPC call.
  const Case cases[] = {
      {"plain",
       std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /bookings/[0-9a-f-]+\?operator=ops\.operator\.example )"
                  R"(GetBookings \S+s 400 127\.0\.0\.1:\d+ \d+ my-request\.1)"),
       std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} gRPC /KindrelService/GetBookingKindrel GetBookingKindrel )"
                  R"(\S+s UNKNOWN 127\.0\.0\.1:\d+ 0 4bf92f3577b34da6a3ce929d0e0e4736)")},
      {"json",
       std::regex(
           R"(\{"level":"info","time":\d+,"message":"access","door":"rest","method":"GET",.*"route":"GetBookings",)"
           R"("http_status":400,"duration_seconds":[0-9.e-]+,"client":"127\.0\.0\.1:\d+","bytes":\d+,)"
           R"("request_id":"my-request\.1"\})"),
       std::regex(R"(\{"level":"info","time":\d+,"message":"access","door":"grpc","method":"gRPC",)"
                  R"("target":"/KindrelService/GetBookingKindrel","route":"GetBookingKindrel","grpc_status":"UNKNOWN",)"
                  R"("duration_seconds":[0-9.e-]+,"client":"127\.0\.0\.1:\d+","bytes":0,)"
                  R"("request_id":"4bf92f3577b34da6a3ce929d0e0e4736"\})")},
  };
  for (const auto& c : cases) {
    Options o;
    o.extra = std::string("logging:\n  format: ") + c.format + "\n";
    Service s(o);
    ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
    // The id is random, so the request names no stored booking; the 400 it earns is the status
    // that the log line has to show.
    auto rest = HttpCall("GET", s.Rest("/bookings/" + NewUuid() + "?operator=" + kOperator), "",
                         {std::string("Authorization: Bearer ") + kApiKey, "X-Request-Id: my-request.1"});
    EXPECT_EQ(rest.status, 400) << rest.body;
    // The line ending is part of the search, so an id with something appended to it would not
    // pass.
    EXPECT_NE(rest.headers.find("X-Request-Id: my-request.1\r\n"), std::string::npos) << rest.headers;
    // This id contains a space and must not be echoed. The answer has to carry 32 hexadecimal
    // digits in its place.
    auto fresh = HttpCall("GET", s.Rest("/bookings/x?operator=" + std::string(kOperator)), "",
                          {std::string("Authorization: Bearer ") + kApiKey, "X-Request-Id: bad id"});
    EXPECT_TRUE(std::regex_search(fresh.headers, std::regex("X-Request-Id: [0-9a-f]{32}\r\n"))) << fresh.headers;

    grpc::ClientContext ctx;
    // A traceparent value is version, trace id, parent id and flags, joined by hyphens. The second
    // field is what must come back as the request id.
    ctx.AddMetadata("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    GetBookingKindrelRequest req;
    req.set_booking_id("not-a-uuid");
    GetBookingKindrelResponse resp;
    EXPECT_EQ(s.Stub()->GetBookingKindrel(&ctx, req, &resp).error_code(), grpc::StatusCode::UNKNOWN);
    // Server metadata can be read only once the call has returned, and gRPC keeps its keys in
    // lower case.
    auto echoed = ctx.GetServerInitialMetadata().find("x-request-id");
    ASSERT_NE(echoed, ctx.GetServerInitialMetadata().end());
    // The value is a string_ref that need not end in a null character, so it is copied with its
    // length.
    EXPECT_EQ(std::string(echoed->second.data(), echoed->second.size()), "4bf92f3577b34da6a3ce929d0e0e4736");

    // The client may have its answer before the log line is written. The gRPC call is the last
    // request made, so its route name is awaited before the lines are copied for matching.
    ASSERT_TRUE(s.process().WaitStderr("GetBookingKindrel", 5s)) << s.process().Stderr();
    auto lines = s.process().StderrLines();
    auto matches = [&](const std::regex& re) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, re); });
    };
    EXPECT_TRUE(matches(c.rest_line)) << c.format << "\n" << s.process().Stderr();
    EXPECT_TRUE(matches(c.grpc_line)) << c.format << "\n" << s.process().Stderr();
    const std::string err = s.process().Stderr();
    EXPECT_EQ(err.find(kApiKey), std::string::npos) << "keys never reach the log";
    EXPECT_EQ(err.find("Bearer"), std::string::npos);
    EXPECT_EQ(err.find(kindrel::testing::TestPostgres().password), std::string::npos);
  }
}

// Takes one running service through a database stop and start, and checks that both readiness
// views change each time without a restart of the service.
TEST(Readiness, FollowsTheDatabaseOnBothTheAdminListenerAndGrpcHealth) {
  KINDREL_REQUIRE_POSTGRES();
  // Stopping the shared database would break other tests, so this one gets a cluster of its own.
  auto cluster = kindrel::testing::PrivateCluster::Create();
  ASSERT_TRUE(cluster.has_value()) << cluster.error().message();
  ASSERT_TRUE((*cluster)->LoadSchema().has_value());
  Options o;
  o.pg = (*cluster)->settings();
  // A short interval between checks makes each change visible well within the 15 s that Eventually
  // waits.
  o.extra = "readiness:\n  timeout: 1\n  interval: 0.2\n";
  Service s(o);
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
  auto ready = [&] { return HttpCall("GET", s.Admin("/readyz")).status; };
  EXPECT_EQ(ready(), 200);
  EXPECT_EQ(HealthOf(s, "KindrelService"), "SERVING");

  ASSERT_TRUE((*cluster)->Stop().has_value());
  EXPECT_EQ(Eventually(ready, 503L), 503L);
  auto down = HttpCall("GET", s.Admin("/readyz"));
  // Only the start of the body is fixed, since the text of the database error follows it. That
  // text must not give away the password.
  EXPECT_TRUE(down.body.starts_with("not ready: database: ")) << down.body;
  EXPECT_EQ(down.body.find(o.pg.password), std::string::npos);
  // The gRPC health status is polled by itself, as it need not change at the same instant as
  // /readyz.
  EXPECT_EQ(Eventually([&] { return HealthOf(s, "KindrelService"); }, std::string("NOT_SERVING")), "NOT_SERVING");
  EXPECT_EQ(HealthOf(s, ""), "NOT_SERVING");
  EXPECT_EQ(HttpCall("GET", s.Admin("/healthz")).status, 200) << "the process itself is still up";

  // The same cluster comes back with the same settings, so the service has to find it again
  // through its own reconnection.
  ASSERT_TRUE((*cluster)->Start().has_value());
  EXPECT_EQ(Eventually(ready, 200L), 200L);
  EXPECT_EQ(Eventually([&] { return HealthOf(s, "KindrelService"); }, std::string("SERVING")), "SERVING");
}

// A configuration fault ends the start with status 2, which the unit does not restart.
TEST(OpsSettings, AnUnusableValueEndsTheStartWithAFatalEvent) {
  KINDREL_REQUIRE_POSTGRES();
  // Two values of the wrong kind and one number out of range. WaitServing() is not called, because
  // the process is expected to end by itself.
  for (const char* extra :
       {"logging:\n  level: chatty\n", "shutdown:\n  drain_timeout: soon\n", "readiness:\n  interval: 0\n"}) {
    Options o;
    o.extra = extra;
    Service s(o);
    auto status = s.process().WaitExit(10s);
    ASSERT_TRUE(status) << extra;
    EXPECT_EQ(*status, 2);
    auto lines = s.process().StderrLines();
    // A single line means that nothing was logged before or after the fatal event.
    ASSERT_EQ(lines.size(), 1u) << s.process().Stderr();
    EXPECT_TRUE(lines[0].starts_with(R"({"level":"fatal","error":")")) << lines[0];
    EXPECT_NE(lines[0].find(R"("message":"Could not read the settings")"), std::string::npos) << lines[0];
  }
}

// Bookings sent on both doors, all waiting on the routing server when the signal comes.
struct InFlight {
  // The id at index i belongs to the status at index i on the same door; the checks after the stop
  // rely on this pairing.
  std::vector<std::string> rest_ids, grpc_ids;
  // A future from std::async blocks in its destructor until its call has ended. The tests declare
  // InFlight after the Service, so it is destroyed first and no call outlives the service object
  // it refers to.
  std::vector<std::future<long>> rest_status;
  std::vector<std::future<grpc::StatusCode>> grpc_status;
};

// Publishing comes first and runs in sequence, so by the time the bookings start their people are
// stored and the only routing requests expected are those of the bookings.
InFlight SendBookings(const Service& s, size_t rest_count, size_t grpc_count) {
  const People rest_people = PublishThroughRest(s), grpc_people = PublishThroughGrpc(s);
  InFlight f;
  for (size_t i = 0; i < rest_count; ++i) {
    f.rest_ids.push_back(NewUuid());
    // std::launch::async is needed because a deferred task would send nothing until get(). The
    // service is captured by reference and must outlive the future; the people and the id are
    // copied, since the locals here end while the call is still running.
    f.rest_status.push_back(std::async(std::launch::async, [&s, rest_people, id = f.rest_ids.back()] {
      return PostBooking(s, rest_people, id).status;
    }));
  }
  for (size_t i = 0; i < grpc_count; ++i) {
    f.grpc_ids.push_back(NewUuid());
    f.grpc_status.push_back(std::async(std::launch::async, [&s, grpc_people, id = f.grpc_ids.back()] {
      return CreateBookingThroughGrpc(s, grpc_people, id).error_code();
    }));
  }
  return f;
}

// An empty log gives an empty string, so the caller's comparison fails with a message instead of
// back() being called on an empty vector.
std::string LastLine(const ServiceProcess& p) {
  auto lines = p.StderrLines();
  return lines.empty() ? std::string() : lines.back();
}

TEST(GracefulStop, BookingsInFlightAreAnsweredAndStored) {
  KINDREL_REQUIRE_POSTGRES();
  kindrel::testing::FakeRoutingServer routing;
  // The 1.5 s delay keeps the bookings in flight while the test counts them, sends the signal and
  // looks at the draining state. It is far below the drain allowance of 20, so all of them can
  // finish.
  routing.SetHandler([](const kindrel::testing::FakeRequest&) {
    std::this_thread::sleep_for(1500ms);
    return kindrel::testing::FakeResponse{200, "application/json", R"({"trip":{"summary":{"time":600}}})"};
  });
  Options o;
  o.base_url = routing.BaseUrl();
  o.extra = "shutdown:\n  drain_timeout: 20\n";
  Service s(o);
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
  constexpr size_t kEach = 4;
  InFlight f = SendBookings(s, kEach, kEach);
  // All eight requests, four from each door, must have reached the routing server before the
  // signal. A booking still on its way could otherwise meet a listener that has already closed.
  ASSERT_EQ(Eventually([&] { return routing.RequestCount(); }, 2 * kEach), 2 * kEach);

  // The admin listener has to keep answering during the drain, since it is where "draining" is
  // read. Both looks get at most 1 s, while the bookings are meant to be still open.
  s.process().Signal(SIGTERM);
  auto draining =
      Eventually([&] { return HttpCall("GET", s.Admin("/readyz")).body; }, std::string("not ready: draining\n"), 1s);
  EXPECT_EQ(draining, "not ready: draining\n");
  EXPECT_EQ(Eventually([&] { return Listening(s.rest_port()); }, false, 1s), false) << "the REST listener closes";

  // get() waits for the answer, and the row is then looked up once without polling: a booking that
  // was answered must already be stored.
  for (size_t i = 0; i < f.rest_ids.size(); ++i) {
    EXPECT_EQ(f.rest_status[i].get(), 201) << "REST booking " << i;
    EXPECT_TRUE(Stored(o.pg, f.rest_ids[i]));
  }
  for (size_t i = 0; i < f.grpc_ids.size(); ++i) {
    EXPECT_EQ(f.grpc_status[i].get(), grpc::StatusCode::OK) << "gRPC booking " << i;
    EXPECT_TRUE(Stored(o.pg, f.grpc_ids[i]));
  }
  auto status = s.process().WaitExit(20s);
  ASSERT_TRUE(status) << s.process().Stderr();
  EXPECT_EQ(*status, 0) << s.process().Stderr();
  EXPECT_TRUE(std::regex_match(LastLine(s.process()),
                               std::regex(R"(\{"level":"info","time":\d+,"message":"Stopped on SIGTERM"\})")))
      << s.process().Stderr();
}

// Here the drain time runs out first. Bookings may be lost, but the client's answer and the
// database must agree on each of them.
TEST(GracefulStop, PastTheDrainDeadlineEachBookingIsStoredExactlyWhenAnswered) {
  KINDREL_REQUIRE_POSTGRES();
  kindrel::testing::FakeRoutingServer routing;
  routing.SetMode(kindrel::testing::FakeRoutingServer::Mode::kHang);
  Options o;
  o.base_url = routing.BaseUrl();
  o.extra = "shutdown:\n  drain_timeout: 0.5\n";
  Service s(o);
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
  constexpr size_t kEach = 3;
  InFlight f = SendBookings(s, kEach, kEach);
  ASSERT_EQ(Eventually([&] { return routing.RequestCount(); }, kEach * 2), kEach * 2);

  s.process().Signal(SIGTERM);
  // The exit is awaited before any row is read, so the comparison below is not made against a
  // service that is still working.
  auto status = s.process().WaitExit(10s);
  ASSERT_TRUE(status) << s.process().Stderr();
  EXPECT_EQ(*status, 1);
  EXPECT_NE(LastLine(s.process()).find("Stopped at the drain deadline with requests still running"), std::string::npos)
      << s.process().Stderr();
  for (size_t i = 0; i < kEach; ++i) {
    // Compares two booleans, so neither outcome is prescribed. A 201 without a row fails as false
    // against true, and a row without a 201 fails as true against false.
    EXPECT_EQ(Stored(o.pg, f.rest_ids[i]), f.rest_status[i].get() == 201) << "REST booking " << i;
    EXPECT_EQ(Stored(o.pg, f.grpc_ids[i]), f.grpc_status[i].get() == grpc::StatusCode::OK) << "gRPC booking " << i;
  }
}

TEST(GracefulStop, IdleServiceStopsAtOnceOnEitherSignalAndASecondSignalCutsTheDrainShort) {
  KINDREL_REQUIRE_POSTGRES();
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGQUIT, "SIGQUIT"}}) {
    // Each signal ends the process, so every round needs a new service. The temporary Options is
    // enough because the constructor only reads it to build the YAML.
    Service s(Options{});
    ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
    s.process().Signal(c.signal);
    auto status = s.process().WaitExit(5s);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, 0) << s.process().Stderr();
    EXPECT_NE(LastLine(s.process()).find(std::string("Stopped on ") + c.name), std::string::npos)
        << s.process().Stderr();
  }

  kindrel::testing::FakeRoutingServer routing;
  routing.SetMode(kindrel::testing::FakeRoutingServer::Mode::kHang);
  Options o;
  o.base_url = routing.BaseUrl();
  Service s(o);
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
  InFlight f = SendBookings(s, 1, 1);
  // One booking on each door makes two requests held at the routing server, which gives the drain
  // something to wait for.
  ASSERT_EQ(Eventually([&] { return routing.RequestCount(); }, size_t{2}), 2u);
  s.process().Signal(SIGTERM);
  // Seeing 503 proves that the first signal was taken. Sent back to back, two SIGTERMs could merge
  // into one, because a standard signal that is already pending is not queued again.
  ASSERT_EQ(Eventually([&] { return HttpCall("GET", s.Admin("/readyz")).status; }, 503L, 2s), 503L);
  s.process().Signal(SIGTERM);
  auto status = s.process().WaitExit(3s);
  ASSERT_TRUE(status) << "the default drain deadline is 30 s; the second signal must not wait for it";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(LastLine(s.process()).find("Stopped at once by a second stop signal"), std::string::npos)
      << s.process().Stderr();
  // Cutting the drain short must leave the booking neither confirmed to the client nor stored.
  EXPECT_NE(f.rest_status[0].get(), 201);
  EXPECT_FALSE(Stored(o.pg, f.rest_ids[0]));
}

// A file that cannot be opened reads as empty. That suits the thread listing below, where a thread
// may end between being listed and being read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Changes the first occurrence only and rewrites the file in place. The stream is closed before
// the function returns, so a SIGHUP sent afterwards finds the full text. A failed ASSERT leaves
// this helper but not the test that called it.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path) << text;
}

// The lines an operator needs at start, the threads named, and SIGHUP: the operator table is read
// afresh (keys rotate without a restart), a table that cannot be taken leaves the one in force, and
// signals that used to end the process abruptly are lines now.
TEST(Signals, HangUpReloadsTheOperatorTableAndKeepsItWhenTheNewOneIsBad) {
  KINDREL_REQUIRE_POSTGRES();
  Service s(Options{});
  ASSERT_TRUE(s.WaitServing()) << s.process().Stderr();
  ASSERT_TRUE(s.process().WaitStderr("Ready to take requests", 10s)) << s.process().Stderr();
  // The admin text stops before the port because Service offers no accessor for that number.
  for (const std::string& listening :
       std::vector<std::string>{"gRPC door listening on 127.0.0.1:" + std::to_string(s.grpc_port()) + " without TLS",
                                "REST door listening on 127.0.0.1:" + std::to_string(s.rest_port()) + " without TLS",
                                "Admin listener listening on 127.0.0.1:"})
    EXPECT_NE(s.process().Stderr().find(listening), std::string::npos) << listening << "\n" << s.process().Stderr();

  std::set<std::string> names;
  // Linux lists each thread as a directory under task, with its name in comm. Such names are cut
  // at 15 characters; "kindrel-errors" with its 14 still fits.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(s.process().pid()) + "/task")) {
    std::string name = ReadFile(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  for (const char* name : {"kindrel-errors", "kindrel-grpc", "kindrel-rest"}) EXPECT_TRUE(names.contains(name)) << name;

  const std::string fresh_key = "a-fresh-random-key-of-the-operator-0123456789";
  // Asks for a random booking, so the request fails even with a good key. Only 401 against any
  // other status matters here: it tells whether the key was accepted.
  const auto status_with = [&](const std::string& key) {
    return HttpCall("GET", s.Rest("/bookings/" + NewUuid() + "?operator=" + kOperator), "",
                    {"Authorization: Bearer " + key})
        .status;
  };
  // The state before the reload, without which the reversed results afterwards would prove
  // nothing.
  EXPECT_NE(status_with(kApiKey), 401);
  EXPECT_EQ(status_with(fresh_key), 401);

  const std::string config = s.process().dir() + "/config.yaml";
  ReplaceInFile(config, kApiKey, fresh_key);
  s.process().Signal(SIGHUP);
  // The signal is handled some time after kill returns, so the log line is awaited before the keys
  // are tried again.
  ASSERT_TRUE(s.process().WaitStderr("Reloaded the operator table", 10s)) << s.process().Stderr();
  EXPECT_NE(status_with(fresh_key), 401);
  EXPECT_EQ(status_with(kApiKey), 401) << "the rotated key is gone";

  // The new value is a sample text that the service must refuse as a key. The file then no longer
  // holds the fresh key, so its acceptance below can only come from the table in memory.
  ReplaceInFile(config, fresh_key, "$2a$10$replace.this.with/a.long.random.key.of.your.own.0123456789abcde");
  s.process().Signal(SIGHUP);
  ASSERT_TRUE(s.process().WaitStderr("Kept the operator table in force", 10s)) << s.process().Stderr();
  EXPECT_NE(status_with(fresh_key), 401) << "a bad table leaves the one in force";
  EXPECT_EQ(s.process().Stderr().find("replace.this.with"), std::string::npos) << "a key is never shown";

  for (const auto& [signal, name] : {std::pair{SIGUSR1, "SIGUSR1"}, std::pair{SIGUSR2, "SIGUSR2"}}) {
    s.process().Signal(signal);
    ASSERT_TRUE(s.process().WaitStderr(std::string("Ignored signal ") + name, 10s)) << s.process().Stderr();
  }
  // With a zero timeout this is just a brief look. No value means that the process is still
  // running after the reloads and the ignored signals.
  EXPECT_FALSE(s.process().WaitExit(0ms).has_value()) << s.process().Stderr();
  s.process().Signal(SIGTERM);
  auto status = s.process().WaitExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << s.process().Stderr();
}

}  // namespace
}  // namespace kindrel::e2e
