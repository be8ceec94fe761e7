// Found by fuzzing the operator check against the decoders behind it: a request accepted for one
// operator's key must never store a record in another operator's name. The check and the decoder must
// read the operator from the body by the same rules (member names that differ only in letter case,
// text after the JSON value).

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "e2e/http_call.hpp"
#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "fixtures/service_settings.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/http_server.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "routing-service/routing/routing.hpp"
#include "storage/storage.hpp"

namespace kindrel::reliability {
namespace {

using kindrel::testing::NewUuid;

const std::string kAttackerKey = "$2a$10$Attacker.Key/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
const std::string kAttacker = "attacker.example.org";
const std::string kVictimKey = "$2a$10$Victim.Key/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";
const std::string kVictim = "victim.example.com";

class OperatorImpersonation : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    std::string extra =
        "services:\n  kindrel-api:\n    enable: true\n    address: 127.0.0.1:0\n"
        "    authorized_operators:\n      \"" +
        kAttackerKey + "\": " + kAttacker + "\n      \"" + kVictimKey + "\": " + kVictim + "\n";
    const auto read = kindrel::testing::StorageServiceConfig(pg_, "kindrel", extra);
    const settings::Settings& settings = read.settings;
    auto storage = storage::NewStorage(settings.storage);
    ASSERT_TRUE(storage) << storage.error().message();
    auto routing = routing::NewRoutingService("valhalla", routing_.BaseUrl());
    ASSERT_TRUE(routing) << routing.error().message();
    auto handler = handler::NewKindrelServiceHandler(read.config, *routing, *storage, settings.handler);
    auto server = rest::HttpServer::Listen(
        "127.0.0.1:0", rest::NewAPIRouter(settings.operators, handler, *storage, settings.rest->relay_messages));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + target;
  }

  // The operator stored with a booking, or "" when there is no such booking.
  std::string StoredOperator(const std::string& booking_id) {
    auto op =
        kindrel::testing::Exec(pg_, "SELECT operator FROM kindrel.bookings WHERE booking_id = '" + booking_id + "'");
    EXPECT_TRUE(op) << op.error().message();
    return op.value_or("");
  }

  // A passenger and a driver published by the operator that owns `key`, through its own door.
  std::pair<std::string, std::string> PublishUsers(const std::string& key, const std::string& op) {
    const std::string passenger = NewUuid(), driver = NewUuid();
    const std::vector<std::string> headers = {"Authorization: Bearer " + key, "Content-Type: application/json"};
    auto p = e2e::HttpCall("POST", Url("/passenger"),
                           "{\"user\":{\"id\":\"" + passenger + "\",\"operator\":\"" + op + "\",\"alias\":\"p\"}}",
                           headers);
    EXPECT_EQ(p.status, 201) << p.body;
    auto d = e2e::HttpCall(
        "POST", Url("/driver_regular_availabilities"),
        "{\"address\":\"a\",\"latitude\":48.85,\"longitude\":2.35,\"radius\":5,\"availabilities\":"
        "[{\"dayOfWeek\":\"MON\",\"startTime\":\"8:00 AM\",\"endTime\":\"9:00 AM\"}],\"user\":{\"id\":\"" +
            driver + "\",\"operator\":\"" + op + "\",\"alias\":\"d\"}}",
        headers);
    EXPECT_EQ(d.status, 201) << d.body;
    return {passenger, driver};
  }

  kindrel::testing::PgSettings pg_;
  kindrel::testing::FakeRoutingServer routing_;
  std::unique_ptr<rest::HttpServer> server_;
};

// A booking between users that `op` owns, so that it would be stored in that operator's name were the
// check fooled.
std::string BookingBody(const std::string& id, const std::string& operator_member, const std::string& op,
                        const std::pair<std::string, std::string>& users) {
  return "{\"id\":\"" + id + "\",\"passengerId\":\"" + users.first + "\",\"driverId\":\"" + users.second +
         "\",\"status\":\"WAITING_CONFIRMATION\",\"" + operator_member + "\":\"" + op +
         "\",\"departure_address_lat\":48.85,\"departure_address_long\":2.35,\"destination_address_lat\":48.9,"
         "\"destination_address_long\":2.4,\"pickup_date\":1700000000,\"departure_address\":\"a\","
         "\"destination_address\":\"b\"}";
}

TEST_F(OperatorImpersonation, TheOwnersKeyStoresTheBooking) {
  // Without this the cases below could pass only because nothing is ever stored.
  std::string id = NewUuid();
  auto answer = e2e::HttpCall("POST", Url("/bookings"),
                              BookingBody(id, "operator", kAttacker, PublishUsers(kAttackerKey, kAttacker)),
                              {"Authorization: Bearer " + kAttackerKey, "Content-Type: application/json"});
  EXPECT_NE(answer.status, 401) << answer.body;
  EXPECT_EQ(StoredOperator(id), kAttacker);
}

struct Forged {
  const char* name;
  std::string operator_member;  // how the body names the victim
  std::string after_body;       // text after the JSON value
};
void PrintTo(const Forged& f, std::ostream* os) { *os << f.name; }

class ForgedBodies : public OperatorImpersonation, public ::testing::WithParamInterface<Forged> {};

TEST_P(ForgedBodies, AnotherOperatorsKeyNeverStoresInTheVictimsName) {
  const Forged& f = GetParam();
  std::string id = NewUuid();
  std::string body = BookingBody(id, f.operator_member, kVictim, PublishUsers(kVictimKey, kVictim)) + f.after_body;
  // The attacker names itself in the query, where the check looks when the body names no operator.
  auto answer = e2e::HttpCall("POST", Url("/bookings?operator=" + kAttacker), body,
                              {"Authorization: Bearer " + kAttackerKey, "Content-Type: application/json"});
  EXPECT_NE(StoredOperator(id), kVictim) << "answered " << answer.status << ": " << answer.body;
}

INSTANTIATE_TEST_SUITE_P(Bodies, ForgedBodies,
                         ::testing::Values(Forged{"CapitalisedMember", "Operator", ""},
                                           Forged{"UpperCaseMember", "OPERATOR", ""},
                                           Forged{"TextAfterTheBody", "operator", " trailing"},
                                           Forged{"SecondValueAfterTheBody", "operator", "{}"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A passenger (or driver) stored under another operator's name would also replace that operator's own
// record of the same identifier.
struct ForgedUser {
  const char* name;
  std::string user_member;      // "user" as the body spells it
  std::string operator_member;  // "operator" inside it as the body spells it
  std::string after_body;
};
void PrintTo(const ForgedUser& f, std::ostream* os) { *os << f.name; }

class ForgedPassengers : public OperatorImpersonation, public ::testing::WithParamInterface<ForgedUser> {};

TEST_P(ForgedPassengers, AnotherOperatorsKeyNeverStoresInTheVictimsName) {
  const ForgedUser& f = GetParam();
  std::string id = NewUuid();
  std::string body = "{\"" + f.user_member + "\":{\"id\":\"" + id + "\",\"" + f.operator_member + "\":\"" + kVictim +
                     "\",\"alias\":\"a\"}}" + f.after_body;
  auto answer = e2e::HttpCall("POST", Url("/passenger?operator=" + kAttacker), body,
                              {"Authorization: Bearer " + kAttackerKey, "Content-Type: application/json"});
  auto op = kindrel::testing::Exec(pg_, "SELECT operator FROM kindrel.passengers WHERE passenger_id = '" + id + "'");
  ASSERT_TRUE(op) << op.error().message();
  EXPECT_NE(*op, kVictim) << "answered " << answer.status << ": " << answer.body;
}

INSTANTIATE_TEST_SUITE_P(Bodies, ForgedPassengers,
                         ::testing::Values(ForgedUser{"CapitalisedUser", "User", "operator", ""},
                                           ForgedUser{"CapitalisedOperatorInUser", "user", "Operator", ""},
                                           ForgedUser{"TextAfterTheBody", "user", "operator", " x"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kindrel::reliability
