// The real service binary, started with configuration files in each format, over real sockets.

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "config/command_line.hpp"
#include "http_call.hpp"
#include "kindrel_version.hpp"
#include "kindrel-api.grpc.pb.h"
#include "service_process.hpp"
#include "support/json_writer.hpp"

namespace kindrel::e2e {
namespace {

using namespace std::chrono_literals;
using kindrel::testing::NewUuid;

// ConfigText writes this key into the authorized_operators table and Auth() sends it as the bearer
// token. It holds dots, slashes, dollar signs and capitals, so a loader that split table keys at
// dots or changed their case would make the REST calls of ServiceBothDoors fail.
constexpr const char* kApiKey = "$2a$10$E2e.Test/Key.Of.Sixty.Characters.With.Capitals.0123456789ab";
// The name the key maps to. REST bodies and the operator query parameter repeat it, so it has to
// stay equal to the value in the configuration.
constexpr const char* kOperator = "e2e.operator.example";

// The values a test varies before ConfigText turns them into a file. By default only the gRPC door
// is on. Its port of 0 is written as it stands, so a test that wants to reach the door sets a port
// from FreePort() first.
struct Settings {
  // kFirstLine spells this name out; change both together.
  std::string name = "e2e-instance";
  bool grpc_enable = true;
  int grpc_port = 0;
  bool rest_enable = false;
  std::string rest_address;
  std::string storage_type = "psql";
  std::string storage_port;  // the test database's port when empty
  std::string routing_type = "valhalla";
  // Tests that need a travel time put the fake routing server's address here, as ServiceBothDoors
  // does.
  std::string base_url = "http://127.0.0.1:9/";
};

// One quoting serves all three formats: the result is used as a JSON string, a TOML basic string
// and a YAML double-quoted scalar, for keys as well as values. Anything passed in has to be
// escaped in a way that all three read alike.
std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s, false);
  return out;
}

// One configuration, written as YAML, TOML or JSON.
std::string ConfigText(const Settings& s, const std::string& format) {
  auto pg = kindrel::testing::TestPostgres();
  // The DatabaseUnreachable case fills storage_port with a port nobody listens on; an empty value
  // means the real test database.
  std::string port = s.storage_port.empty() ? pg.port : s.storage_port;
  // Kept as a list of string pairs so that the three branches below write the same settings in the
  // same order. The database port is therefore written as a quoted string, while the gRPC port is
  // written as a bare number.
  std::vector<std::pair<std::string, std::string>> psql = {
      {"host", pg.host},     {"port", port},         {"user", pg.user},    {"password", pg.password},
      {"dbname", pg.dbname}, {"sslmode", "disable"}, {"schema", "kindrel"}};
  std::string grpc_port = std::to_string(s.grpc_port);
  // A stream prints a bool as 1 or 0 by default, and the files need the words true and false.
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  std::ostringstream o;
  if (format == "json") {
    // Braces are opened across this statement and the loop below; db and psql are still open when
    // it ends.
    o << "{\"name\":" << Quoted(s.name) << ",\"services\":{\"grpc\":{\"enable\":" << b(s.grpc_enable)
      << ",\"ip\":\"127.0.0.1\",\"port\":" << grpc_port << "},\"kindrel-api\":{\"enable\":" << b(s.rest_enable)
      << ",\"address\":" << Quoted(s.rest_address) << ",\"authorized_operators\":{" << Quoted(kApiKey) << ":"
      << Quoted(kOperator) << "}}},\"routing\":{\"type\":" << Quoted(s.routing_type)
      << ",\"valhalla\":{\"base_url\":" << Quoted(s.base_url)
      << "}},\"storage\":{\"db\":{\"type\":" << Quoted(s.storage_type) << ",\"psql\":{";
    // The trailing comma after each pair is right only because "tables" follows the loop.
    for (const auto& [k, v] : psql) o << Quoted(k) << ":" << Quoted(v) << ",";
    // The five closing braces end tables, psql, db, storage and the whole document, in that order.
    o << "\"tables\":{\"drivers\":\"drivers\",\"passengers\":\"passengers\",\"bookings\":\"bookings\"}}}}}";
  } else if (format == "toml") {
    // In TOML a key belongs to the last table header above it, so name has to come before the
    // first header. The API key is quoted because a bare key may not hold its characters, and dots
    // would split it into nested tables.
    o << "name = " << Quoted(s.name) << "\n[services.grpc]\nenable = " << b(s.grpc_enable)
      << "\nip = \"127.0.0.1\"\nport = " << grpc_port << "\n[services.kindrel-api]\nenable = " << b(s.rest_enable)
      << "\naddress = " << Quoted(s.rest_address) << "\n[services.kindrel-api.authorized_operators]\n"
      << Quoted(kApiKey) << " = " << Quoted(kOperator) << "\n[routing]\ntype = " << Quoted(s.routing_type)
      << "\n[routing.valhalla]\nbase_url = " << Quoted(s.base_url)
      << "\n[storage.db]\ntype = " << Quoted(s.storage_type) << "\n[storage.db.psql]\n";
    // These pairs have to precede the tables header below, or they would become members of
    // storage.db.psql.tables.
    for (const auto& [k, v] : psql) o << k << " = " << Quoted(v) << "\n";
    o << "[storage.db.psql.tables]\ndrivers = \"drivers\"\npassengers = \"passengers\"\nbookings = \"bookings\"\n";
  } else {
    // Reached for every format other than "json" and "toml", which is how "yml" in the --config
    // test gets YAML too. Indentation carries the structure: two spaces for a door, four for its
    // settings, six for the entries of authorized_operators.
    o << "name: " << Quoted(s.name) << "\nservices:\n  grpc:\n    enable: " << b(s.grpc_enable)
      << "\n    ip: 127.0.0.1\n    port: " << grpc_port << "\n  kindrel-api:\n    enable: " << b(s.rest_enable)
      << "\n    address: " << Quoted(s.rest_address) << "\n    authorized_operators:\n      " << Quoted(kApiKey) << ": "
      << Quoted(kOperator) << "\nrouting:\n  type: " << Quoted(s.routing_type)
      << "\n  valhalla:\n    base_url: " << Quoted(s.base_url)
      << "\nstorage:\n  db:\n    type: " << Quoted(s.storage_type) << "\n    psql:\n";
    // Six spaces put each pair one level below psql, beside the tables entry that follows.
    for (const auto& [k, v] : psql) o << "      " << k << ": " << Quoted(v) << "\n";
    o << "      tables:\n        drivers: drivers\n        passengers: passengers\n        bookings: bookings\n";
  }
  return o.str();
}

// Uses the format both as the file extension and as the choice of text, so "toml" yields a
// config.toml in TOML. No --config argument is passed: the service has to find the file in its
// working directory by itself. Nothing here waits for a door, so callers go on with WaitListening
// or WaitExit.
std::unique_ptr<ServiceProcess> Start(const Settings& s, const std::string& format = "yaml",
                                      std::map<std::string, std::string> env = BaseEnv()) {
  return std::make_unique<ServiceProcess>(
      std::map<std::string, std::string>{{"config." + format, ConfigText(s, format)}}, env);
}

// Used with regex_match, so the whole line has to fit: level, time and message in this order, the
// time in digits only, and no further fields.
const std::regex kFirstLine(R"(\{"level":"info","time":[0-9]+,"message":"Running e2e-instance"\})");
// A line outside the JSON log: date with slashes, time with colons, one space, then at least one
// more character.
const std::regex kPlainLine(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .+)");

// The parameter is the format name that Start takes.
class ServiceFormats : public ::testing::TestWithParam<std::string> {};

TEST_P(ServiceFormats, StartsWithItsNameAndOpensOnlyTheEnabledDoor) {
  KINDREL_REQUIRE_POSTGRES();
  Settings s;
  s.grpc_port = FreePort();
  // The REST door gets a usable address but stays disabled, so a closed port further down is due
  // to the enable flag and not to a missing address.
  int rest_port = FreePort();
  s.rest_address = "127.0.0.1:" + std::to_string(rest_port);
  auto p = Start(s, GetParam());
  ASSERT_TRUE(p->WaitListening(s.grpc_port, 10s)) << p->Stderr();
  auto lines = p->StderrLines();
  // Guards lines[0] below; with fewer lines the test stops here and shows what was written.
  ASSERT_GE(lines.size(), 2u) << p->Stderr();
  EXPECT_TRUE(std::regex_match(lines[0], kFirstLine)) << lines[0];
  EXPECT_NE(p->Stderr().find(R"("message":"Running gRPC server")"), std::string::npos);
  EXPECT_EQ(p->Stderr().find("Running Interoperability REST API"), std::string::npos);
  // The gRPC door may open before the REST door would. The pause gives a wrongly enabled REST door
  // time to appear before the port is probed.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(Listening(rest_port));

  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(s.grpc_port), grpc::InsecureChannelCredentials());
  auto stub = KindrelService::NewStub(channel);
  grpc::ClientContext ctx;
  GetBookingKindrelRequest req;
  // A new random id belongs to no stored booking. The answer therefore has to be the service's own
  // "invalid ID" message, which an open port without a working service behind it could not give.
  req.set_booking_id(NewUuid());
  GetBookingKindrelResponse resp;
  auto st = stub->GetBookingKindrel(&ctx, req, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "invalid ID");
}

INSTANTIATE_TEST_SUITE_P(Formats, ServiceFormats, ::testing::Values("yaml", "toml", "json"));

TEST(Service, EnvironmentOverridesTheFile) {
  KINDREL_REQUIRE_POSTGRES();
  Settings s;
  // Three different ports tell the sources apart: the file's gRPC port has to stay closed, the
  // variable's has to open, and the REST port shows that the enable flag was overridden.
  s.grpc_port = FreePort();
  int env_port = FreePort();
  int rest_port = FreePort();
  s.rest_address = "127.0.0.1:" + std::to_string(rest_port);
  auto env = BaseEnv();
  // A variable's name is the key's path in capitals with dots turned into underscores:
  // services.grpc.port becomes SERVICES_GRPC_PORT. The hyphen of kindrel-api is kept in this
  // spelling; UnderscoreVariablesStandForHyphenatedKeys covers the other one.
  env["SERVICES_GRPC_PORT"] = std::to_string(env_port);
  env["SERVICES_KINDREL-API_ENABLE"] = "true";
  env["NAME"] = "";  // empty: the file's name stays
  auto p = Start(s, "yaml", env);
  ASSERT_TRUE(p->WaitListening(env_port, 10s)) << p->Stderr();
  ASSERT_TRUE(p->WaitListening(rest_port, 10s)) << p->Stderr();
  // Probed only after both expected doors are open, so the service has already chosen its ports by
  // then.
  EXPECT_FALSE(Listening(s.grpc_port));
  EXPECT_TRUE(std::regex_match(p->StderrLines().at(0), kFirstLine)) << p->Stderr();
  EXPECT_NE(p->Stderr().find("Running Interoperability REST API"), std::string::npos);
}

TEST(Service, MissingConfigurationEndsWithStatusTwoAndNoStructuredLine) {
  // With no files the working directory holds no configuration, and no --config names one.
  ServiceProcess p({}, BaseEnv());
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_NE(p.Stderr().find("config"), std::string::npos) << p.Stderr();
  // The start of a JSON log line. Its absence shows that the process ended with plain text, unlike
  // the status 1 endings of ServiceFatal.
  EXPECT_EQ(p.Stderr().find("{\"level\""), std::string::npos) << p.Stderr();
}

// One way to make the start fail. The function pointer in apply accepts only lambdas without
// captures. The label becomes part of the test's name, so it has to be unique and made of letters
// and digits. A null error means that the text of the event's error field is not checked.
struct FatalCase {
  const char* label;
  void (*apply)(Settings&);
  const char* message;
  const char* error;
};

// Each lambda runs inside its test and not when the table is built, so FreePort() picks the
// database port just before the start. In EmptyRoutingType the expected error begins with a space:
// the service puts the type in front of the text, and here the type is empty.
const FatalCase kFatalCases[] = {
    {"DatabaseUnreachable", [](Settings& s) { s.storage_port = std::to_string(FreePort()); },
     "Could not initiate the storage service", "connection to postgresql database failed"},
    {"UnsupportedStorage", [](Settings& s) { s.storage_type = "mysql"; }, "Could not initiate the storage service",
     "storage type mysql is not supported"},
    {"EmptyRoutingType", [](Settings& s) { s.routing_type = ""; }, "Could not initiate the routing service",
     " routing service not supported"},
    {"NoFrontDoor", [](Settings& s) { s.grpc_enable = false; }, "No front door is enabled", nullptr},
};

class ServiceFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ServiceFatal, EndsWithAFatalEventAndStatusOne) {
  KINDREL_REQUIRE_POSTGRES();
  Settings s;
  s.grpc_port = FreePort();
  // Applied after the gRPC port is set, so a case can still override every field.
  GetParam().apply(s);
  auto p = Start(s);
  auto status = p->WaitExit(20s);
  ASSERT_TRUE(status) << p->Stderr();
  EXPECT_EQ(*status, 1);
  auto lines = p->StderrLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], kFirstLine)) << lines[0];
  // The fatal event has to be the very last line; anything logged after it fails the checks below.
  const std::string& last = lines.back();
  EXPECT_TRUE(last.starts_with(R"({"level":"fatal",)")) << last;
  // The pattern has the opening quote of the value but no closing one. The expected text must
  // start the message, and the service may add details behind it.
  EXPECT_NE(last.find(std::string("\"message\":\"") + GetParam().message), std::string::npos) << last;
  if (GetParam().error) {
    EXPECT_NE(last.find(std::string("\"error\":\"") + GetParam().error), std::string::npos) << last;
  }
  // Neither the log nor the port may show an open gRPC door: the failure has to come before
  // serving begins.
  EXPECT_EQ(p->Stderr().find("Running gRPC server"), std::string::npos);
  EXPECT_FALSE(Listening(s.grpc_port));
  // The unreachable database case in particular reports a connection failure, and such an error
  // must not carry the password from the connection settings.
  EXPECT_EQ(p->Stderr().find(kindrel::testing::TestPostgres().password), std::string::npos);
}

// Without the name generator the cases would be numbered 0 to 3; the label makes a failing one
// recognizable.
INSTANTIATE_TEST_SUITE_P(Fatal, ServiceFatal, ::testing::ValuesIn(kFatalCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Service, GrpcPortTakenEndsThroughTheListenersFatalEvent) {
  KINDREL_REQUIRE_POSTGRES();
  // Holds the port until the test returns, so it is still busy whenever the service tries to bind
  // it.
  PortHolder taken;
  Settings s;
  s.grpc_port = taken.port();
  auto p = Start(s);
  auto status = p->WaitExit(20s);
  ASSERT_TRUE(status) << p->Stderr();
  EXPECT_EQ(*status, 1);
  // Here error follows level directly. ServiceFatal looks for a message and an error anywhere in
  // the line, whereas this event is recognized by the order of its first two fields.
  EXPECT_TRUE(p->StderrLines().back().starts_with(R"({"level":"fatal","error":)")) << p->Stderr();
  EXPECT_EQ(p->Stdout().find("gRPC service ended"), std::string::npos);
}

TEST(Service, RestPortTakenEndsWithOnePlainLineWhileGrpcServes) {
  KINDREL_REQUIRE_POSTGRES();
  // Only the REST port is occupied; the gRPC port is free, so the exit can be put down to the REST
  // door.
  PortHolder taken;
  Settings s;
  s.grpc_port = FreePort();
  s.rest_enable = true;
  s.rest_address = "127.0.0.1:" + std::to_string(taken.port());
  auto p = Start(s);
  auto status = p->WaitExit(20s);
  ASSERT_TRUE(status) << p->Stderr();
  EXPECT_EQ(*status, 1);
  auto lines = p->StderrLines();
  ASSERT_FALSE(lines.empty());
  // The REST listener's failure is reported as a dated plain line, in contrast to the JSON event
  // for a taken gRPC port in the test above.
  EXPECT_TRUE(std::regex_match(lines.back(), kPlainLine)) << lines.back();
  EXPECT_EQ(lines.back().find("{\"level\""), std::string::npos);
}

// GoogleTest builds a new fixture for each test, so each one gets its own service, ports and
// routing server. Members are destroyed in reverse order: the stub first, then the process, then
// the routing server the process calls. Keep routing_ declared before p_.
class ServiceBothDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test uses a null p_ or stub_.
    if (!kindrel::testing::HavePostgres()) GTEST_SKIP() << "no test PostgreSQL";
    s_.grpc_port = FreePort();
    rest_port_ = FreePort();
    s_.rest_enable = true;
    s_.rest_address = "127.0.0.1:" + std::to_string(rest_port_);
    s_.base_url = routing_.BaseUrl();
    // No test sends a duration; the 600 they expect in a booking can only come from this server.
    routing_.SetRouteTime(600);
    // Start writes the configuration file once, so every field of s_ has to be set before this
    // call.
    p_ = Start(s_);
    // A fatal failure in SetUp skips the test body, hence ASSERT: the tests can rely on both doors
    // being open.
    ASSERT_TRUE(p_->WaitListening(s_.grpc_port, 10s)) << p_->Stderr();
    ASSERT_TRUE(p_->WaitListening(rest_port_, 10s)) << p_->Stderr();
    stub_ = KindrelService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(s_.grpc_port), grpc::InsecureChannelCredentials()));
  }
  // The path has to begin with a slash, since nothing is put between it and the port.
  std::string Rest(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(rest_port_) + path; }
  // Complete header lines for HttpCall. The key has to be one from the authorized_operators table,
  // otherwise the REST door answers 401.
  std::vector<std::string> Auth() const {
    return {std::string("Authorization: Bearer ") + kApiKey, "Content-Type: application/json"};
  }

  kindrel::testing::FakeRoutingServer routing_;
  Settings s_;
  int rest_port_ = 0;
  std::unique_ptr<ServiceProcess> p_;
  std::unique_ptr<KindrelService::Stub> stub_;
};

TEST_F(ServiceBothDoors, BookingCreatedThroughRestIsReadThroughGrpc) {
  // Random ids keep the test apart from rows that other runs left in the database.
  std::string driver = NewUuid(), passenger = NewUuid(), booking = NewUuid();
  // The body is pieced together from raw string literals with the ids and the operator between
  // them. The quotes around each inserted value belong to the neighbouring literals, so a literal
  // cannot be changed without its neighbour.
  auto d = HttpCall("POST", Rest("/driver_regular_availabilities"),
                    R"({"address":"Gare","latitude":45.19,"longitude":5.72,"radius":10,)"
                    R"("availabilities":[{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}],)"
                    R"("user":{"id":")" +
                        driver + R"(","operator":")" + kOperator + R"(","alias":"dan"}})",
                    Auth());
  // ASSERT, because the booking below refers to this driver and later failures would only hide the
  // cause.
  ASSERT_EQ(d.status, 201) << d.body;
  auto pa = HttpCall("POST", Rest("/passenger"),
                     R"({"user":{"id":")" + passenger + R"(","operator":")" + kOperator + R"(","alias":"pia"}})",
                     Auth());
  ASSERT_EQ(pa.status, 201) << pa.body;
  // Coordinates, place names and pickup time are sent flat here and read back below as nested
  // messages. The pickup date counts seconds since the epoch: 1704101400 leaves 34200 after whole
  // days, which is 9:30 UTC, and the day is a Monday, so it lies in the driver's slot from 9:00 to
  // 10:00.
  auto b = HttpCall("POST", Rest("/bookings"),
                    R"({"id":")" + booking + R"(","passengerId":")" + passenger + R"(","driverId":")" + driver +
                        R"(","status":"WAITING_DRIVER_CONFIRMATION","operator":")" + kOperator +
                        R"(","departure_address_lat":45.19,"departure_address_long":5.72,)"
                        R"("destination_address_lat":45.2,"destination_address_long":5.8,)"
                        R"("departure_address":"Gare","destination_address":"Campus","pickup_date":1704101400})",
                    Auth());
  ASSERT_EQ(b.status, 201) << b.body;

  grpc::ClientContext ctx;
  GetBookingKindrelRequest req;
  req.set_booking_id(booking);
  GetBookingKindrelResponse resp;
  auto st = stub_->GetBookingKindrel(&ctx, req, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(resp.booking().id(), booking);
  // The booking was posted with ids only; the aliases have to be looked up from the driver and
  // passenger stored before it.
  EXPECT_EQ(resp.booking().driver().alias(), "dan");
  EXPECT_EQ(resp.booking().passenger().alias(), "pia");
  EXPECT_EQ(resp.booking().status(), WAITING_DRIVER_CONFIRMATION);
  // Compared exactly, without a tolerance: a coordinate has to come through JSON, the database and
  // protobuf unchanged.
  EXPECT_EQ(resp.booking().passenger_departure_route().lat(), 45.19);
  // The field is called long, a C++ keyword, so protobuf adds an underscore to the accessor.
  EXPECT_EQ(resp.booking().passenger_departure_route().long_(), 5.72);
  EXPECT_EQ(resp.booking().passenger_destination_route().address(), "Campus");
  EXPECT_EQ(resp.booking().duration(), 600);
  EXPECT_EQ(resp.booking().passengerpickupdate().seconds(), 1704101400);
}

TEST_F(ServiceBothDoors, BookingCreatedThroughGrpcIsReadThroughRestByItsPassengersOperator) {
  std::string driver = NewUuid(), passenger = NewUuid(), booking = NewUuid();
  {
    // A ClientContext serves a single call, so each call in this test has its own block with its
    // own context.
    grpc::ClientContext ctx;
    DriverRegularAvailabilities req;
    auto* dr = req.mutable_driver_request();
    dr->mutable_driver_address()->set_lat(45.19);
    dr->mutable_driver_address()->set_long_(5.72);
    dr->mutable_driver_address()->set_address("Gare");
    dr->set_driver_radius(10);
    dr->mutable_driver()->set_id(driver);
    dr->mutable_driver()->set_alias("dan");
    auto* slot = req.add_driver_availabilities();
    // The same slot as in the REST test, Monday from 9:00 to 10:00, in which the pickup time set
    // below falls in UTC.
    slot->set_dayofweek(MON);
    slot->set_starttime("9:00 AM");
    slot->set_endtime("10:00 AM");
    DriverAvailabilitiesResponse resp;
    auto st = stub_->SetDriverRegularAvailabilities(&ctx, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
  }
  // The passenger is the outside operator's, the driver the gRPC door's.
  auto pa = HttpCall("POST", Rest("/passenger"),
                     R"({"user":{"id":")" + passenger + R"(","operator":")" + kOperator + R"(","alias":"pia"}})",
                     Auth());
  ASSERT_EQ(pa.status, 201) << pa.body;
  {
    grpc::ClientContext ctx;
    CreateBookingKindrelRequest req;
    // The driver came in through gRPC and the passenger through REST; the booking can only be
    // created if both doors work on the same stored users.
    auto* b = req.mutable_booking();
    b->set_id(booking);
    b->set_passengerid(passenger);
    b->set_driverid(driver);
    b->set_status(CONFIRMED);
    b->mutable_departure_address()->set_lat(45.19);
    b->mutable_departure_address()->set_long_(5.72);
    b->mutable_destination_address()->set_lat(45.2);
    b->mutable_destination_address()->set_long_(5.8);
    b->mutable_destination_address()->set_address("Campus");
    b->mutable_pickup_date()->set_seconds(1704101400);
    CreateBookingKindrelResponse resp;
    auto st = stub_->CreateBookingKindrel(&ctx, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(resp.booking().duration(), 600);
  }
  // gRPC users belong to "internal-grpc"; the operator of the booking's passenger reads it by its key.
  auto g = HttpCall("GET", Rest("/bookings/" + booking + "?operator=" + kOperator), "", Auth());
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_NE(g.body.find(R"("id":")" + booking + "\""), std::string::npos) << g.body;
  // The search spans neighbouring fields, so it also fixes their order and the way numbers are
  // written: 5.72 and not 5.720000.
  EXPECT_NE(g.body.find(R"("passengerPickupLat":45.19,"passengerPickupLng":5.72)"), std::string::npos) << g.body;
  // This driver was created without naming an operator; the gRPC door has to have assigned
  // "internal-grpc".
  EXPECT_NE(g.body.find(R"("operator":"internal-grpc","alias":"dan")"), std::string::npos) << g.body;
  EXPECT_NE(g.body.find(R"("status":"CONFIRMED")"), std::string::npos) << g.body;
  EXPECT_NE(g.body.find(R"("duration":600)"), std::string::npos) << g.body;
}

TEST_F(ServiceBothDoors, DocumentedPythonClientRuns) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  // popen passes on standard output only. The redirection adds standard error, so a Python
  // traceback ends up in the failure text.
  std::string cmd = "/usr/bin/python3 " + kindrel::testing::SourceDir() +
                    "/docs/examples/grpc_client.py 127.0.0.1:" + std::to_string(s_.grpc_port) + " 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  // Called once the loop has read to the end of the output. pclose waits for the command and
  // returns its wait status, which is 0 only for a normal exit with code 0.
  int status = pclose(out);
  EXPECT_EQ(status, 0) << text;
  // Both phrases are printed by the example client itself; a change to its output or its sample
  // data has to be repeated here.
  EXPECT_NE(text.find("journeys found for our driver: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("status: CONFIRMED driver: dana car: Renault Zoe"), std::string::npos) << text;
}

TEST(CommandLine, VersionUsageAndUnknownArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;       // standard output, whole
    const char* err_part;  // held by standard error; null: nothing on standard error
  } cases[] = {
      {"version", {"--version"}, 0, std::string("kindrel ") + kVersion + "\n", nullptr},
      {"help", {"--help"}, 0, std::string(config::kUsage), nullptr},
      {"unknown argument", {"--verbose"}, 2, "", "unknown argument \"--verbose\""},
      {"a bare word", {"config.yaml"}, 2, "", "unknown argument \"config.yaml\""},
      {"--config without its file", {"--config"}, 2, "", "--config needs a file"},
      {"--config twice", {"--config", "a.yaml", "--config=b.yaml"}, 2, "", "--config is given twice"},
  };
  for (const auto& c : cases) {
    // No configuration file exists in these runs. That --version and --help still end with 0,
    // while a start without configuration ends with 2, shows that arguments are dealt with before
    // a configuration is looked for.
    ServiceProcess p({}, BaseEnv(), c.args);
    auto status = p.WaitExit(10s);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, c.status) << c.name << ": " << p.Stderr();
    // Compared as a whole, so an extra line fails. For faulty arguments standard output has to
    // stay empty, which keeps it clean for callers that read it.
    EXPECT_EQ(p.Stdout(), c.out) << c.name;
    if (c.err_part == nullptr) {
      EXPECT_EQ(p.Stderr(), "") << c.name;
    } else {
      EXPECT_NE(p.Stderr().find(c.err_part), std::string::npos) << c.name << ": " << p.Stderr();
      // After a faulty argument the usage goes to standard error, next to the message, and not to
      // standard output as with --help.
      EXPECT_NE(p.Stderr().find(config::kUsage), std::string::npos) << c.name << ": usage shown";
    }
  }
  // Three numbers joined by dots, then anything: "1.2.3" and "1.2.3-rc1" fit, "1.2" does not.
  EXPECT_TRUE(std::regex_match(std::string(kVersion), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+.*)"))) << kVersion;
}

TEST(CommandLine, ConfigNamesAFileOfAnyFormatOutsideTheSearch) {
  KINDREL_REQUIRE_POSTGRES();
  for (const std::string format : {"json", "toml", "yml"}) {
    Settings s;
    s.grpc_port = FreePort();
    // Has its own name and port, so reading the wrong file would show twice: in the first log line
    // and in the port that opens.
    Settings decoy;
    decoy.name = "decoy";
    decoy.grpc_port = FreePort();
    // The working directory's own configuration is not read when --config names another file.
    ServiceProcess p({{"config.yaml", ConfigText(decoy, "yaml")}, {"settings." + format, ConfigText(s, format)}},
                     BaseEnv(), {"--config", "settings." + format});
    ASSERT_TRUE(p.WaitListening(s.grpc_port, 10s)) << format << ": " << p.Stderr();
    EXPECT_TRUE(std::regex_match(p.StderrLines().at(0), kFirstLine)) << format << ": " << p.Stderr();
    EXPECT_FALSE(Listening(decoy.grpc_port)) << format;
  }
  // A missing or unsupported file stops the process as a missing configuration does.
  for (const std::string name : {"absent.yaml", "settings.hcl"}) {
    // settings.hcl exists in both runs, so it can only fail for its format, while absent.yaml
    // fails for not being there. The option is written with an equals sign here and as two
    // arguments above, which covers both forms.
    ServiceProcess p({{"settings.hcl", "name = \"x\"\n"}}, BaseEnv(), {"--config=" + name});
    auto status = p.WaitExit(10s);
    ASSERT_TRUE(status) << name;
    EXPECT_EQ(*status, 2) << name << ": " << p.Stderr();
    // Each message has to point at its cause: the file's name when it is missing, the format when
    // it is not supported.
    EXPECT_NE(p.Stderr().find(name == "absent.yaml" ? "absent.yaml" : "hcl"), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("{\"level\""), std::string::npos) << p.Stderr();
  }
}

TEST(Service, UnderscoreVariablesStandForHyphenatedKeys) {
  KINDREL_REQUIRE_POSTGRES();
  Settings s;
  s.grpc_port = FreePort();
  s.rest_address = "127.0.0.1:" + std::to_string(FreePort());  // the file's address, overridden below
  // The file, the hyphen spelling and the underscore spelling each get a different port, so the
  // one that opens tells which source was used.
  int hyphen_port = FreePort(), underscore_port = FreePort();
  // The underscore spelling alone switches the REST door on; for the address both are set, and the
  // name with the hyphen wins.
  auto env = BaseEnv();
  env["SERVICES_KINDREL_API_ENABLE"] = "true";
  env["SERVICES_KINDREL-API_ADDRESS"] = "127.0.0.1:" + std::to_string(hyphen_port);
  env["SERVICES_KINDREL_API_ADDRESS"] = "127.0.0.1:" + std::to_string(underscore_port);
  // A whole table is given as JSON text in one variable. Its key has capitals and a dot, which
  // have to survive although variable names themselves are in capitals and stand for dotted paths.
  env["SERVICES_KINDREL_API_AUTHORIZED_OPERATORS"] = std::string("{\"Underscore.Key\":\"") + kOperator + "\"}";
  auto p = Start(s, "yaml", env);
  ASSERT_TRUE(p->WaitListening(hyphen_port, 10s)) << p->Stderr();
  EXPECT_FALSE(Listening(underscore_port));
  auto accepted = HttpCall(
      "GET", "http://127.0.0.1:" + std::to_string(hyphen_port) + "/bookings/" + NewUuid() + "?operator=" + kOperator,
      "", {"Authorization: Bearer Underscore.Key"});
  // The booking id is random, so no particular status is expected. It only matters that the key
  // was not refused (401) and that an answer came at all (0 means none).
  EXPECT_NE(accepted.status, 401) << accepted.body;
  EXPECT_NE(accepted.status, 0) << "no answer";
  auto file_key = HttpCall(
      "GET", "http://127.0.0.1:" + std::to_string(hyphen_port) + "/bookings/" + NewUuid() + "?operator=" + kOperator,
      "", {std::string("Authorization: Bearer ") + kApiKey});
  // The variable replaces the table as a whole. Were the two merged, the key from the file would
  // still be accepted.
  EXPECT_EQ(file_key.status, 401) << "the variable's table replaces the file's";
}

}  // namespace
}  // namespace kindrel::e2e

namespace kindrel::e2e {
namespace {

// Both doors on, a database that nobody listens on.
std::string ConfigWithoutDatabase(int grpc_port, const std::string& more_rest, const std::string& top = "") {
  // Both extra texts are pasted in unchanged. more_rest lands inside the kindrel-api section, so
  // its lines need four spaces of indentation and a final newline; top is appended at the end and
  // starts at column zero. The password is a fixed word that the tests look for in the output.
  return "name: checked\nservices:\n  grpc: {enable: true, ip: 127.0.0.1, port: " + std::to_string(grpc_port) +
         "}\n  kindrel-api:\n    enable: true\n    address: 127.0.0.1:" + std::to_string(FreePort()) + "\n" +
         more_rest + "routing: {type: valhalla, valhalla: {base_url: \"http://127.0.0.1:9/\"}}\n" +
         "storage:\n  db:\n    type: psql\n    psql: {host: 127.0.0.1, port: 9, user: u, password: s3cr3t-pw, "
         "dbname: d}\n" +
         top;
}

}  // namespace

TEST(CheckConfig, PrintsTheSettingsInEffectWithSecretsHiddenAndTouchesNothing) {
  const int grpc_port = FreePort();
  const std::string key = "a-long-random-key-of-our-own-0123456789";
  // The admin section holds a misspelt key, so one run checks both the printed settings and the
  // warning about unknown keys.
  ServiceProcess p(
      {{"config.yaml", ConfigWithoutDatabase(grpc_port, "    authorized_operators: {\"" + key + "\": op.example}\n",
                                             "admin: {adress: \"127.0.0.1:1\"}\n")}},
      BaseEnv(), {"--check-config", "--config", "config.yaml"});
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status) << p.Stderr();
  EXPECT_EQ(*status, 0) << p.Stderr();
  const std::string out = p.Stdout();
  // The last two settings are not in the file, so the listing has to include defaults as well. The
  // elements are all std::string because a braced list in a range-for needs a single type.
  for (const std::string& line :
       {"services.grpc.port = " + std::to_string(grpc_port), std::string("name = checked"),
        std::string("storage.db.psql.password = (hidden)"), std::string("services.kindrel-api.header_timeout = 10"),
        std::string("shutdown.drain_timeout = 30")})
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << " in\n" << out;
  EXPECT_EQ(out.find("s3cr3t-pw"), std::string::npos) << out;
  EXPECT_EQ(out.find(key), std::string::npos) << out;
  EXPECT_NE(p.Stderr().find("Unknown setting admin.adress is ignored; the nearest known key is admin.address"),
            std::string::npos)
      << p.Stderr();
  EXPECT_EQ(p.Stderr().find("storage"), std::string::npos) << "the database is not touched: " << p.Stderr();
}

// Every configuration fault ends with status 2 before the database is touched, at start as with
// --check-config: a value out of range, an unusable TLS file, a placeholder key of the example.
TEST(CheckConfig, EveryConfigurationFaultExitsWithStatusTwoBeforeTheDatabase) {
  // Starts with the same characters that the last check of the loop looks for, so a message
  // quoting the key would be caught.
  const std::string sample = "$2a$10$replace.this.with/a.long.random.key.of.your.own.0123456789abcde";
  struct Case {
    const char* name;
    std::string rest;  // more of the REST door's section
    std::string top;   // more top-level YAML
    // Text that standard error has to contain: the key's path for a bad value, the path of the
    // file for TLS, the operator's name for a placeholder key. The key itself may not be used to
    // point at the entry.
    std::string named;
  } cases[] = {
      {"a wrong type", "    header_timeout: ten\n", "", "services.kindrel-api.header_timeout"},
      {"out of range", "", "shutdown: {drain_timeout: 0}\n", "shutdown.drain_timeout"},
      {"a missing TLS file", "    tls: {certificate_file: /nonexistent/c.pem, private_key_file: /nonexistent/k.pem}\n",
       "", "/nonexistent/"},
      {"a placeholder key", "    authorized_operators: {\"" + sample + "\": operator.example.org}\n", "",
       "operator.example.org is a placeholder"},
  };
  for (const auto& c : cases) {
    // Each fault is tried with and without --check-config, since both ways have to reject it with
    // the same status and message.
    for (bool check : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (check ? ", --check-config" : ", at start"));
      std::vector<std::string> args = {"--config", "config.yaml"};
      if (check) args.insert(args.begin(), "--check-config");
      ServiceProcess p({{"config.yaml", ConfigWithoutDatabase(FreePort(), c.rest, c.top)}}, BaseEnv(), args);
      auto status = p.WaitExit(10s);
      ASSERT_TRUE(status) << p.Stderr();
      EXPECT_EQ(*status, 2) << p.Stderr();
      EXPECT_NE(p.Stderr().find(c.named), std::string::npos) << p.Stderr();
      // The configured database is unreachable, so a start that got that far would log this event
      // and end with 1. Its absence shows that the fault was found earlier.
      EXPECT_EQ(p.Stderr().find("Could not initiate the storage service"), std::string::npos) << p.Stderr();
      EXPECT_EQ(p.Stderr().find("Running"), std::string::npos) << p.Stderr();
      EXPECT_EQ(p.Stderr().find("$2a$"), std::string::npos) << "a key is never shown: " << p.Stderr();
    }
  }
}

// An unknown key does not stop the start: one warn line names it and the nearest known key.
TEST(CheckConfig, AnUnknownKeyIsOneWarningAtStart) {
  ServiceProcess p({{"config.yaml", ConfigWithoutDatabase(FreePort(), "", "loggin: {level: error}\n")}}, BaseEnv());
  auto status = p.WaitExit(30s);
  ASSERT_TRUE(status) << p.Stderr();
  // Status 1 and not 2: the unknown key was let through, and the start went on until the database
  // failed.
  EXPECT_EQ(*status, 1) << "the database is down: " << p.Stderr();
  const auto lines = p.StderrLines();
  // Level and text have to be in the same line, and the count has to be exactly one, so a warning
  // that is logged twice fails as well.
  const auto warning = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(R"({"level":"warn")") &&
           line.find("Unknown setting loggin.level is ignored; the nearest known key is logging.level") !=
               std::string::npos;
  });
  EXPECT_EQ(warning, 1) << p.Stderr();
}

}  // namespace kindrel::e2e
