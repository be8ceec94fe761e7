// Publishing drivers and passengers through the gRPC door.
#include <functional>
#include <string>
#include <vector>

#include "service_env.hpp"
#include "servers/grpc/server/messages.hpp"
#include "support/uuid.hpp"

namespace kindrel::grpc_test {
namespace {

// Publishes drivers and passengers through the fixture's stub, then reads the stored rows with
// plain SQL, so the checks do not depend on the service's own way of reading them. Accepted
// requests are compared column by column; refused ones are checked for the exact error text and,
// in several tests, for leaving no row. RegularDriver and PunctualDriver give valid requests that
// a test then changes in one place. A row is found again by its id, so tests take a new UUID for
// each record they store.
const std::string kMissing(grpc_server::kMissingRequiredFields);

class GrpcPeople : public GrpcService {
 protected:
  // The expression goes into the SELECT as it is, so callers can pass a column name, a JSON path
  // or a whole subquery. The result is compared as text.
  std::string DriverColumn(const std::string& id, const std::string& expression) {
    return Sql("SELECT " + expression + " FROM kindrel.drivers WHERE driver_id = '" + id + "'");
  }
  // Counting gives "0" for an absent driver, a definite answer where selecting a column would find
  // no row at all.
  std::string DriverCount(const std::string& id) {
    return Sql("SELECT count(*) FROM kindrel.drivers WHERE driver_id = '" + id + "'");
  }
  ::DriverPunctualAvailabilities PunctualDriver(const std::string& id) {
    // Just the driver part is taken over. The regular slots stay behind, because the punctual
    // request has its own slot type with a date.
    const auto regular = RegularDriver(id, 45.19, 5.72);
    ::DriverPunctualAvailabilities request;
    *request.mutable_driver_request() = regular.driver_request();
    auto* dated = request.add_driver_availabilities();
    dated->mutable_date()->set_seconds(1700265600);
    // The nanoseconds are set to show that they are not kept: the stored date is the 1700265600
    // seconds alone.
    dated->mutable_date()->set_nanos(999);
    dated->set_starttime("9:00 AM");
    dated->set_endtime("11:30 AM");
    // This slot has no date on purpose; it is stored with date 0.
    auto* undated = request.add_driver_availabilities();
    undated->set_starttime("1:00 PM");
    undated->set_endtime("2:00 PM");
    return request;
  }
};

TEST_F(GrpcPeople, RegularDriverIsStoredWithDayTextsLatitudeFirstAndOurOperator) {
  const std::string id = testing::NewUuid();
  auto request = RegularDriver(id, 45.19, 5.72);
  request.mutable_driver_request()->mutable_preferences()->set_music(true);
  request.mutable_driver_request()->mutable_preferences()->set_luggage_size(2);
  // These slots follow the one RegularDriver already brings, which is why the expected list starts
  // with SAT. The number 2 has no name in the enum and is stored as the text "2".
  for (int day : {2, int{::WED}, int{::SUN}}) {
    auto* slot = request.add_driver_availabilities();
    slot->set_dayofweek(static_cast<::DayOfWeek>(day));
    slot->set_starttime("7:00 AM");
    slot->set_endtime("9:00 AM");
  }
  ::DriverAvailabilitiesResponse response;
  auto context = Context();
  const auto status = stub_->SetDriverRegularAvailabilities(context.get(), request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.message(), "");

  // WITH ORDINALITY numbers the array elements and string_agg sorts by that number, so the text
  // shows the slots in stored order.
  EXPECT_EQ(DriverColumn(id,
                         "(SELECT string_agg(a->>'dayOfWeek', ',' ORDER BY n) FROM "
                         "jsonb_array_elements(availabilities) WITH ORDINALITY AS s(a, n))"),
            "SAT,2,WED,SUN");
  EXPECT_EQ(DriverColumn(id, "availabilities->0->>'startTime' || '-' || (availabilities->0->>'endTime')"),
            "8:00 AM-6:00 PM");
  // Element 0 is the latitude and element 1 the longitude. Whatever reads this column has to keep
  // to that order.
  EXPECT_EQ(DriverColumn(id,
                         "(driver_departure_route->'geometry'->'coordinates'->>0) || ',' || "
                         "(driver_departure_route->'geometry'->'coordinates'->>1)"),
            "45.19,5.72");
  EXPECT_EQ(DriverColumn(id, "driver_departure_route->'properties'->>'name'"), "1 Rue Félix Poulat, Grenoble");
  // The alias holds the first eight characters of the id, so an id starting with 1b2c3d4e gives
  // drives-1b2c3d4e.
  EXPECT_EQ(DriverColumn(id, "operator || '|' || availabilities_type || '|' || driver_radius || '|' || alias"),
            "internal-grpc|REGULAR|10|drives-" + id.substr(0, 8));
  EXPECT_EQ(DriverColumn(id, "car->>'brand' || ' ' || (car->>'model')"), "Renault Zoe");
  // Preferences that were not set are absent rather than false. PostgreSQL orders jsonb keys by
  // length first, so music comes before luggage_size whatever the order of setting.
  EXPECT_EQ(DriverColumn(id, "preferences::text"), "{\"music\": true, \"luggage_size\": 2}");
}

// Records of an outside operator are kept from the gRPC door too: the storage's text is the answer.
TEST_F(GrpcPeople, ARecordOfAnotherOperatorIsKept) {
  const std::string driver = testing::NewUuid(), passenger = testing::NewUuid();
  // The handler is called directly, because records published through the gRPC door are stored
  // under internal-grpc and could not belong to someone else.
  auto outside = handler::Caller::Operator("outside.example");
  internal::Driver d;
  // The fields are filled by position: the id comes first and the alias third.
  d.User = {driver, "", "theirs", "", "", 0, "", "", false};
  d.Driver_departure_address = internal::NewPoint(45.19, 5.72, "Gare");
  d.Radius = 5;
  d.AvailabilitiesType = std::string(internal::kRegular);
  // Without a stored foreign record the calls below would have nothing to collide with, so a
  // failure here ends the test.
  ASSERT_TRUE(handler_->SetDriverAvailabilities(d, outside));
  internal::Passenger p;
  p.User = {passenger, "", "theirs", "", "", 0, "", "", false};
  ASSERT_TRUE(handler_->SetPassengerTrip(p, outside));

  ::DriverAvailabilitiesResponse driver_response;
  auto context = Context();
  ExpectRefused(
      stub_->SetDriverRegularAvailabilities(context.get(), RegularDriver(driver, 45.19, 5.72), &driver_response),
      "Postgresql Storage CreateDriver ID already in use by another operator");
  ::PassengerTripRequest request;
  request.mutable_passenger()->set_id(passenger);
  request.mutable_passenger()->set_alias("ours");
  ::PassengerTripResponse passenger_response;
  // A gRPC client context serves one call, so the second call needs a new one.
  context = Context();
  ExpectRefused(stub_->SetPassengerTrip(context.get(), request, &passenger_response),
                "Postgresql Storage CreatePassenger ID already in use by another operator");
  // Both the operator and the alias are read back, which shows that the refused calls changed
  // neither the owner nor the content.
  EXPECT_EQ(DriverColumn(driver, "operator || ' ' || alias"), "outside.example theirs");
  EXPECT_EQ(Sql("SELECT operator || ' ' || alias FROM kindrel.passengers WHERE passenger_id = '" + passenger + "'"),
            "outside.example theirs");
}

// Each case starts from a valid request and spoils one thing, so the refusal can be put down to
// that change. The full message is compared, and no row may be left behind.
TEST_F(GrpcPeople, DriversTheSearchCouldNotReadAreRefused) {
  struct Case {
    const char* name;
    std::function<void(::DriverRegularAvailabilities&)> change;
    std::string message;
  } cases[] = {
      {"start time", [](auto& r) { r.mutable_driver_availabilities(0)->set_starttime("garbage"); },
       "parsing time \"garbage\" as \"3:04 PM\": cannot parse \"garbage\" as \"3\""},
      {"latitude", [](auto& r) { r.mutable_driver_request()->mutable_driver_address()->set_lat(91); },
       "latitude must be a finite number from -90 to 90"},
      {"NUL in alias", [](auto& r) { r.mutable_driver_request()->mutable_driver()->set_alias(std::string("a\0b", 3)); },
       "alias holds a NUL character"},
      {"slots past the cap",
       [&](auto& r) {
         // The loop copies the first slot until there is one more than the cap. With a cap of 3, a
         // single slot would grow to 4.
         while (r.driver_availabilities_size() <= static_cast<int>(handler_->MaxSlotsPerDriver()))
           *r.add_driver_availabilities() = r.driver_availabilities(0);
       },
       "a driver has at most " + std::to_string(handler_->MaxSlotsPerDriver()) + " availabilities"},
  };
  for (const auto& c : cases) {
    const std::string id = testing::NewUuid();
    auto request = RegularDriver(id, 45.19, 5.72);
    c.change(request);
    ::DriverAvailabilitiesResponse response;
    auto context = Context();
    ExpectRefused(stub_->SetDriverRegularAvailabilities(context.get(), request, &response), c.message);
    EXPECT_EQ(DriverCount(id), "0") << c.name;
  }
}

// A record of the same operator is replaced, unlike one of another operator, which is refused.
TEST_F(GrpcPeople, PublishingTheSameDriverAgainReplacesIt) {
  const std::string id = testing::NewUuid();
  for (const std::string alias : {"first", "second"}) {
    auto request = RegularDriver(id, 45.19, 5.72);
    request.mutable_driver_request()->mutable_driver()->set_alias(alias);
    ::DriverAvailabilitiesResponse response;
    auto context = Context();
    const auto status = stub_->SetDriverRegularAvailabilities(context.get(), request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(response.success());
  }
  // One row with the later alias rules out both a second insert and a second publish that is
  // accepted but ignored.
  EXPECT_EQ(DriverCount(id), "1");
  EXPECT_EQ(DriverColumn(id, "alias"), "second");
}

TEST_F(GrpcPeople, PunctualDriverKeepsDateSecondsAndAnAbsentDateIsZero) {
  const std::string id = testing::NewUuid();
  ::DriverAvailabilitiesResponse response;
  auto context = Context();
  const auto status = stub_->SetDriverPunctualAvailabilities(context.get(), PunctualDriver(id), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.success());
  EXPECT_EQ(DriverColumn(id, "availabilities_type"), "PUNCTUAL");
  // Date and start time are joined per slot, so a date stored with the wrong slot would show as
  // well.
  EXPECT_EQ(DriverColumn(id,
                         "(SELECT string_agg((a->>'date') || ' ' || (a->>'startTime'), ',' ORDER BY n) FROM "
                         "jsonb_array_elements(availabilities) WITH ORDINALITY AS s(a, n))"),
            "1700265600 9:00 AM,0 1:00 PM");
}

TEST_F(GrpcPeople, DriverWithoutARequiredFieldIsRefusedAndNothingStored) {
  using Change = std::function<void(::DriverRequest&, bool& drop_slots)>;
  // A change sees the DriverRequest alone, but the slots sit beside it in the outer message. The
  // flag therefore asks the loop to clear them, which works for both request types.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"no id", [](auto& d, bool&) { d.mutable_driver()->clear_id(); }},
      {"no alias", [](auto& d, bool&) { d.mutable_driver()->clear_alias(); }},
      {"no slots", [](auto&, bool& drop) { drop = true; }},
      {"no address", [](auto& d, bool&) { d.clear_driver_address(); }},
      {"radius 0", [](auto& d, bool&) { d.set_driver_radius(0); }},
      {"no driver at all", [](auto& d, bool&) { d.clear_driver(); }},
  };
  for (const auto& [name, change] : cases) {
    // The trace adds the case name to every failure in this round, including those reported from
    // inside ExpectRefused.
    SCOPED_TRACE(name);
    const std::string id = testing::NewUuid();
    bool drop_slots = false;

    auto regular = RegularDriver(id, 45.19, 5.72);
    change(*regular.mutable_driver_request(), drop_slots);
    if (drop_slots) regular.clear_driver_availabilities();
    ::DriverAvailabilitiesResponse response;
    auto context = Context();
    ExpectRefused(stub_->SetDriverRegularAvailabilities(context.get(), regular, &response), kMissing);

    // The flag may still be set from the regular request, so it is cleared before the change is
    // applied again.
    drop_slots = false;
    auto punctual = PunctualDriver(id);
    change(*punctual.mutable_driver_request(), drop_slots);
    if (drop_slots) punctual.clear_driver_availabilities();
    auto punctual_context = Context();
    ExpectRefused(stub_->SetDriverPunctualAvailabilities(punctual_context.get(), punctual, &response), kMissing);

    // One count after both calls covers the regular and the punctual request, as they share the
    // id.
    EXPECT_EQ(DriverCount(id), "0");
  }
}

TEST_F(GrpcPeople, StorageRefusalReachesTheCallerAsItsText) {
  const std::string bad_id = "not-a-uuid";
  // The expected text comes from the parser itself, so the test follows its wording. The ASSERT
  // makes sure there is an error before error() is read.
  const auto parse = uuid::Parse(bad_id);
  ASSERT_FALSE(parse);
  ::DriverAvailabilitiesResponse response;
  auto context = Context();
  ExpectRefused(stub_->SetDriverRegularAvailabilities(context.get(), RegularDriver(bad_id, 45.19, 5.72), &response),
                parse.error().message());

  ::PassengerTripRequest passenger;
  passenger.mutable_passenger()->set_id(bad_id);
  passenger.mutable_passenger()->set_alias("someone");
  ::PassengerTripResponse passenger_response;
  auto passenger_context = Context();
  ExpectRefused(stub_->SetPassengerTrip(passenger_context.get(), passenger, &passenger_response),
                parse.error().message());
}

// Unlike a driver's preferences, which sit inside the driver request, a passenger's are a field of
// the request itself, next to the passenger.
TEST_F(GrpcPeople, PassengerIsStoredWithTopLevelPreferences) {
  const std::string id = testing::NewUuid();
  ::PassengerTripRequest request;
  request.mutable_passenger()->set_id(id);
  request.mutable_passenger()->set_alias("rider");
  request.mutable_passenger()->set_first_name("Grace");
  request.mutable_passenger()->set_verified_identity(true);
  request.mutable_preferences()->set_is_talker(true);
  request.mutable_preferences()->set_animals(true);
  ::PassengerTripResponse response;
  auto context = Context();
  const auto status = stub_->SetPassengerTrip(context.get(), request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.success());
  EXPECT_EQ(response.message(), "");
  // In SQL, joining with a NULL gives NULL, so this one comparison also shows that none of the
  // columns is NULL. The operator is not part of the request, yet internal-grpc is stored.
  EXPECT_EQ(Sql("SELECT alias || '|' || first_name || '|' || verified_identity || '|' || operator || '|' || "
                "preferences::text FROM kindrel.passengers WHERE passenger_id = '" +
                id + "'"),
            "rider|Grace|true|internal-grpc|{\"animals\": true, \"is_talker\": true}");

  // Without preferences the passenger is stored with the empty object.
  request.clear_preferences();
  auto again = Context();
  ASSERT_TRUE(stub_->SetPassengerTrip(again.get(), request, &response).ok());
  // The id is the same as before, so the earlier preferences must be replaced and not merged or
  // left in place.
  EXPECT_EQ(Sql("SELECT preferences::text FROM kindrel.passengers WHERE passenger_id = '" + id + "'"), "{}");
}

TEST_F(GrpcPeople, PassengerWithoutIdOrAliasIsRefused) {
  for (const bool drop_id : {true, false}) {
    const std::string id = testing::NewUuid();
    ::PassengerTripRequest request;
    // The first round sends an empty id with an alias, the second an id with an empty alias, so
    // each field is tested while the other is present.
    request.mutable_passenger()->set_id(drop_id ? "" : id);
    request.mutable_passenger()->set_alias(drop_id ? "rider" : "");
    ::PassengerTripResponse response;
    auto context = Context();
    ExpectRefused(stub_->SetPassengerTrip(context.get(), request, &response), kMissing);
    EXPECT_EQ(Sql("SELECT count(*) FROM kindrel.passengers WHERE passenger_id = '" + id + "'"), "0");
  }
  ::PassengerTripResponse response;
  auto context = Context();
  // Reading a message field that is not set gives protobuf's default instance, with empty id and
  // alias, so a request without any passenger gets the same refusal.
  ExpectRefused(stub_->SetPassengerTrip(context.get(), ::PassengerTripRequest(), &response), kMissing);
}

}  // namespace
}  // namespace kindrel::grpc_test
