/*
 * Runs the REST door inside the test process, on a PostgreSQL schema of its own and a fake routing
 * server, and gives tests short ways to call it over HTTP. Set-up builds in order of dependency:
 * schema, routing server, settings, storage, handler, log sink and last the server. Requests carry
 * the bearer key of one of two operators. Log lines arrive through the sink and are shared with
 * the tests under a mutex.
 */
#include "rest_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "fixtures/service_settings.hpp"
#include "logging/logger.hpp"
#include "routing-service/routing/routing.hpp"

namespace kindrel::rest::testing {

namespace {

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty string matches at every position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::pair<std::string, std::string> Bearer(const std::string& key) { return {"Authorization", "Bearer " + key}; }

// The indentation matters: SetUp appends this text right after `address`, and four spaces make it
// a sibling of that key under `kindrel-api`.
std::string RestServerTest::OperatorsYaml() const {
  return "    authorized_operators:\n"
         "      \"" +
         kKeyA + "\": \"" + kOperatorA +
         "\"\n"
         "      \"" +
         kKeyB + "\": \"" + kOperatorB + "\"\n";
}

void RestServerTest::SetUp() {
  KINDREL_REQUIRE_POSTGRES();
  pg_ = kindrel::testing::TestPostgres();
  // The name goes unquoted into the DROP SCHEMA statement, where a hyphen would be a syntax error,
  // so the UUID loses its hyphens.
  schema_ = "rest_" + ReplaceAll(kindrel::testing::NewUuid(), "-", "");
  ASSERT_TRUE(kindrel::testing::Exec(pg_, kindrel::testing::ShippedSchemaSql(schema_)).has_value());

  routing_ = std::make_unique<kindrel::testing::FakeRoutingServer>();
  routing_->SetRouteTime(754.6);
  // the storage reads the routing server's address afresh from the environment on every booking
  ::setenv("ROUTING_VALHALLA_BASE_URL", routing_->BaseUrl().c_str(), 1);
  // Port 0 lets the system pick a free port, so runs side by side do not collide; the request
  // helpers ask port() for the one to use.
  std::string extra = "routing:\n  type: valhalla\n  valhalla:\n    base_url: \"" + routing_->BaseUrl() +
                      "\"\nservices:\n  kindrel-api:\n    enable: true\n    address: \"127.0.0.1:0\"\n" +
                      OperatorsYaml();
  const auto read = kindrel::testing::StorageServiceConfig(pg_, schema_, extra);
  const settings::Settings& settings = read.settings;
  auto opened = storage::NewStorage(settings.storage);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  storage_ = *opened;
  auto routing = routing::NewRoutingService(settings.routing_type, settings.routing_base_url, settings.routing_limits);
  ASSERT_TRUE(routing.has_value()) << routing.error().message();
  handler_ = handler::NewKindrelServiceHandler(read.config, *routing, storage_, settings.handler);

  // The sink captures this fixture, so TearDown has to replace it before the object goes away.
  logging::SetSinkForTest([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
  // The door as the service starts it, with its settings.
  ASSERT_TRUE(settings.rest.has_value());
  server_ = Start(*settings.rest, handler_, storage_);
}

// GoogleTest calls this even when a failed assertion ended SetUp early, so members may still be
// null or empty here. The server goes first, while the log sink and the routing server it may use
// are still in place.
void RestServerTest::TearDown() {
  server_.reset();
  logging::SetSinkForTest({});
  routing_.reset();
  if (!schema_.empty())
    (void)kindrel::testing::Exec(pg_,
                                 "SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
}

Answer RestServerTest::Get(const std::string& target, const std::string& key) {
  return Send(port(), Call{"GET", target, {Bearer(key)}, "", false});
}

Answer RestServerTest::Post(const std::string& path, const std::string& body, const std::string& key) {
  return Send(port(), Call{"POST", path, {Bearer(key), {"Content-Type", "application/json"}}, body, true});
}

Answer RestServerTest::Patch(const std::string& target, const std::string& key) {
  return Send(port(), Call{"PATCH", target, {Bearer(key)}, "", false});
}

// `slots_json` is pasted in as it stands and must already be valid JSON. The key follows `op`:
// kOperatorB is sent with kKeyB, any other value with kKeyA. A failed assertion leaves only this
// helper, and the calling test goes on.
void RestServerTest::PostRegularDriver(const std::string& id, double lat, double lon, int radius,
                                       const std::string& slots_json, const std::string& op) {
  // 17 significant digits bring a double back unchanged from its text; the default of 6 would turn
  // 45.764043 into 45.764.
  std::ostringstream body;
  body.precision(17);
  body << R"({"address":"Place Grenette","latitude":)" << lat << R"(,"longitude":)" << lon << R"(,"radius":)" << radius
       << R"(,"availabilities":)" << slots_json << R"(,"user":{"id":")" << id << R"(","operator":")" << op
       << R"(","alias":"driver-)" << id.substr(0, 8) << R"(","grade":4},"car":{"model":"Zoe","brand":"Renault"}})";
  auto answer = Post("/driver_regular_availabilities", body.str(), op == kOperatorB ? kKeyB : kKeyA);
  ASSERT_EQ(answer.status, 201) << answer.body;
}

void RestServerTest::PostPassenger(const std::string& id, const std::string& op) {
  auto answer = Post("/passenger",
                     R"({"user":{"id":")" + id + R"(","operator":")" + op + R"(","alias":"rider","firstName":"Ada"}})",
                     op == kOperatorB ? kKeyB : kKeyA);
  ASSERT_EQ(answer.status, 201) << answer.body;
}

// The arguments are joined in without escaping, so a quote or backslash in one of them would break
// the JSON.
std::string RestServerTest::BookingJson(const std::string& id, const std::string& passenger, const std::string& driver,
                                        const std::string& op, const std::string& status) {
  return R"({"id":")" + id + R"(","passengerId":")" + passenger + R"(","driverId":")" + driver + R"(","status":")" +
         status + R"(","operator":")" + op +
         R"(","departure_address_lat":45.75,"departure_address_long":4.85,"destination_address_lat":45.76,)"
         R"("destination_address_long":4.83,"departure_address":"Gare <Part-Dieu> & co","destination_address":"Bellecour",)"
         R"("pickup_date":1704101400})";
}

// Returns a copy made under the lock, because the sink may append while the test is still looking
// through the lines.
std::vector<std::string> RestServerTest::LogLines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// A failed statement is recorded as a test failure but does not stop the test; the caller then
// gets an empty string.
std::string RestServerTest::Sql(const std::string& sql) {
  auto out = kindrel::testing::Exec(pg_, sql);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out.value_or("");
}

}  // namespace kindrel::rest::testing
