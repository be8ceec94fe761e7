// The driver journey search through the gRPC door.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "service_env.hpp"
#include "routing-service/routing/routing.hpp"
#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_test {
namespace {

// Ten hours after kThatSaturday: 1700265600 + 10 * 3600 = 1700301600. The slots that the tests
// write in hours of the day are meant to hold or miss this moment, so the two constants must move
// together.
constexpr int64_t kSaturdayTenAm = 1700301600;  // 2023-11-18 10:00 UTC
constexpr int64_t kThatSaturday = 1700265600;   // 2023-11-18 00:00 UTC

// Keeps the searches apart from whatever else the database holds: drivers go to one random point
// per test, their ids go into mine_, and Search drops journeys of any other driver. A test that
// adds a driver without recording its id will not see it in the filtered result.
class GrpcJourneys : public GrpcService {
 protected:
  // The base fixture is set up first. The point is drawn anew for each test, straight from the
  // random device, so a failing run cannot be replayed from a seed.
  void SetUp() override {
    GrpcService::SetUp();
    // A place of this test's own, so drivers published by other tests stay out of reach.
    std::random_device seed;
    // These ranges keep the point at least 40 degrees from a pole and 30 degrees from the
    // antimeridian.
    std::uniform_real_distribution<double> lat(-50, 50), lon(-150, 150);
    lat_ = lat(seed);
    lon_ = lon(seed);
  }

  ::grpc::Status Search(const ::DriverJourneysRequest& request, std::map<std::string, ::DriverJourney>& ours) {
    ::DriverJourneysResponse response;
    auto context = Context();
    const auto status = stub_->DriverJourneys(context.get(), request, &response);
    // Keyed by driver id, so a driver listed several times leaves one entry, the last one. The map
    // is not cleared here: a caller that reuses it keeps the journeys of earlier searches.
    for (const auto& journey : response.driver_journeys()) {
      if (mine_.contains(journey.user().id())) ours[journey.user().id()] = journey;
    }
    return status;
  }

  ::DriverJourneysRequest Departure(int64_t seconds) const {
    ::DriverJourneysRequest request;
    request.mutable_departure()->set_lat(lat_);
    // Protobuf adds the trailing underscore because the field's name is a C++ keyword.
    request.mutable_departure()->set_long_(lon_);
    request.mutable_departure()->set_address("here");
    request.mutable_departure_date()->set_seconds(seconds);
    return request;
  }

  // Writes the row straight into the table, so it can hold day names and empty objects as given.
  // The arguments are pasted into the statement between single quotes and must contain none
  // themselves. The id is recorded in mine_ here, so callers need not do it. Coordinates are
  // written latitude first, and the searches of this file find the rows in that order.
  std::string InsertDriverRow(const std::string& type, const std::string& availabilities) {
    const std::string id = testing::NewUuid();
    mine_.insert(id);
    Sql("INSERT INTO kindrel.drivers (driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, "
        "alias, picture, verified_identity, preferences, availabilities_type, availabilities, operator, car) VALUES ('" +
        id + "', '{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" + std::to_string(lat_) +
        "," + std::to_string(lon_) +
        "]},\"properties\":{\"name\":\"written elsewhere\"}}', 10, '', '', 0, 'row', '', "
        "false, '{}', '" +
        type + "', '" + availabilities + "', 'someone.example', '{}')");
    return id;
  }

  // The point shared by the drivers and by Departure; both must use it for a search to find them.
  double lat_ = 0, lon_ = 0;
  std::set<std::string> mine_;
};

TEST_F(GrpcJourneys, FoundDriversCarryTheRequestedTimeTheirCarAndTheirSlots) {
  const std::string published = PublishDriver(lat_, lon_);
  mine_.insert(published);
  // Every slot of the driver should come back, in stored order, including those that do not cover
  // Saturday at ten. The last one, 8:00 AM to 6:00 PM, covers it under a plain "SAT".
  const std::string named_days =
      InsertDriverRow("REGULAR",
                      "[{\"dayOfWeek\":\"sat\",\"startTime\":\"9:00 AM\",\"endTime\":\"11:00 AM\"},"
                      "{\"dayOfWeek\":\"SUN\",\"startTime\":\"1:00 PM\",\"endTime\":\"2:00 PM\"},"
                      "{\"dayOfWeek\":\"2\",\"startTime\":\"1:00 PM\",\"endTime\":\"2:00 PM\"},"
                      "{\"dayOfWeek\":\"SAT\",\"startTime\":\"8:00 AM\",\"endTime\":\"6:00 PM\"}]");
  // A dated slot carries the day as its midnight and the hours as text; 9:30 to 10:30 on that day
  // holds the requested 10:00.
  const std::string dated = InsertDriverRow("PUNCTUAL", "[{\"date\":" + std::to_string(kThatSaturday) +
                                                            ",\"startTime\":\"9:30 AM\",\"endTime\":\"10:30 AM\"}]");

  std::map<std::string, ::DriverJourney> ours;
  const auto status = Search(Departure(kSaturdayTenAm), ours);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(ours.size(), 3u);

  for (const auto& [id, journey] : ours) {
    SCOPED_TRACE(id);
    EXPECT_EQ(journey.driver_departure_date().seconds(), kSaturdayTenAm);
    ASSERT_TRUE(journey.has_price());
    // The price is present but has no field set, which a client can tell from a missing price.
    EXPECT_EQ(journey.price().ByteSizeLong(), 0u);
    EXPECT_TRUE(journey.has_car());
  }

  const auto& mine = ours.at(published);
  EXPECT_EQ(mine.user().alias(), "drives-" + published.substr(0, 8));
  EXPECT_EQ(mine.user().first_name(), "Ada");
  EXPECT_EQ(mine.car().model(), "Zoe");
  EXPECT_EQ(mine.driver_departure_address(), "1 Rue Félix Poulat, Grenoble");
  ASSERT_EQ(mine.availabilities_case(), ::DriverJourney::kRepeatedRegularAvailabilities);
  ASSERT_EQ(mine.repeated_regular_availabilities().regular_availabilities_size(), 1);
  EXPECT_EQ(mine.repeated_regular_availabilities().regular_availabilities(0).dayofweek(), ::SAT);
  EXPECT_EQ(mine.repeated_regular_availabilities().regular_availabilities(0).starttime(), "8:00 AM");
  EXPECT_EQ(mine.repeated_regular_availabilities().regular_availabilities(0).endtime(), "6:00 PM");

  const auto& rows = ours.at(named_days);
  EXPECT_EQ(rows.driver_departure_address(), "written elsewhere");
  // The row's car is '{}': the message is still sent, as checked above, with nothing in it.
  EXPECT_EQ(rows.car().ByteSizeLong(), 0u);
  ASSERT_EQ(rows.availabilities_case(), ::DriverJourney::kRepeatedRegularAvailabilities);
  std::vector<int> days;
  for (const auto& slot : rows.repeated_regular_availabilities().regular_availabilities())
    days.push_back(slot.dayofweek());
  // Lower-case "sat" and the unnamed "2" are no names of the table: both travel as MON.
  EXPECT_EQ(days, (std::vector<int>{::MON, ::SUN, ::MON, ::SAT}));

  const auto& dates = ours.at(dated);
  ASSERT_EQ(dates.availabilities_case(), ::DriverJourney::kRepeatedPunctualAvailabilities);
  ASSERT_EQ(dates.repeated_punctual_availabilities().punctual_availabilities_size(), 1);
  const auto& slot = dates.repeated_punctual_availabilities().punctual_availabilities(0);
  EXPECT_EQ(slot.date().seconds(), kThatSaturday);
  EXPECT_EQ(slot.starttime(), "9:30 AM");
  EXPECT_EQ(slot.endtime(), "10:30 AM");
}

// A search that found more journeys than it may answer answers the first ones and says so in its
// trailing metadata; an answer holding every journey found, as many as the bound included, has none.
TEST_F(GrpcJourneys, ACutAnswerSaysSoInItsTrailingMetadata) {
  handler::HandlerSettings settings;
  settings.max_journeys_per_search = 2;
  auto routing = routing::NewRoutingService("valhalla", routing_.BaseUrl());
  ASSERT_TRUE(routing) << routing.error().message();
  // Shares the fixture's storage and configuration, so drivers added through the fixture are
  // visible to this second server, whose bound is 2 journeys.
  auto bounded = handler::NewKindrelServiceHandler(handler_->Config, *routing, storage_, settings);
  auto started = grpc_server::GrpcServer::Start("127.0.0.1:0", grpc_server::NewKindrelServiceServer(bounded));
  ASSERT_TRUE(started) << started.error().message();
  auto stub = ::KindrelService::NewStub(
      ::grpc::CreateChannel("127.0.0.1:" + std::to_string((*started)->Port()), ::grpc::InsecureChannelCredentials()));
  const std::string two_slots =
      "[{\"dayOfWeek\":\"SAT\",\"startTime\":\"9:00 AM\",\"endTime\":\"11:00 AM\"},"
      "{\"dayOfWeek\":\"SAT\",\"startTime\":\"8:00 AM\",\"endTime\":\"6:00 PM\"}]";
  // The steps build on each other, as drivers stay in place between them: one found, then two,
  // which equals the bound and is not cut, then a third driver that takes the matches past 2.
  // Reordering the steps changes the expected counts.
  struct Step {
    bool two_slots;  // of one more driver at the point
    int answered;
    bool cut;
  } steps[] = {{false, 1, false}, {false, 2, false}, {true, 2, true}};
  for (const auto& step : steps) {
    // InsertDriverRow records the id itself; PublishDriver leaves that to the caller.
    if (step.two_slots) InsertDriverRow("REGULAR", two_slots);
    else mine_.insert(PublishDriver(lat_, lon_));
    ::DriverJourneysResponse response;
    // A client context serves a single call, so each step takes a new one.
    auto context = Context();
    const auto status = stub->DriverJourneys(context.get(), Departure(kSaturdayTenAm), &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    // Counts the whole answer without the filter on mine_, so it relies on no foreign driver being
    // near the random point.
    EXPECT_EQ(response.driver_journeys_size(), step.answered);
    // Filled in once the call has finished, and owned by the context, which must outlive the
    // reference.
    const auto& trailing = context->GetServerTrailingMetadata();
    auto cut = trailing.find(std::string(grpc_server::kJourneysCutMetadata));
    // Fatal on a mismatch, so the iterator below is not read when the key is absent.
    ASSERT_EQ(cut != trailing.end(), step.cut) << step.answered;
    if (step.cut) {
      // The value is a view with a length and no promised terminator, hence the copy by size.
      EXPECT_EQ(std::string(cut->second.data(), cut->second.size()), "true");
    }
  }
}

// The journeys are built in place, empty texts left unset and a driver listed twice copied: the
// answer's bytes are those of each journey set field by field.
TEST(JourneyMessages, InPlaceGivesTheBytesOfEveryFieldSet) {
  // Each entry covers one shape of availabilities: filled weekly slots, a dated slot, a weekly
  // type without slots, and an unknown type. Entries 2 and 3 also have no departure address.
  std::vector<internal::Driver> table(4);
  table[0].User = {"d0", "op", "alias", "Ada", "", 3, "https://p.example/a", "", true};
  table[0].Car = {"Zoe", ""};
  table[0].AvailabilitiesType = "REGULAR";
  table[0].RegularAvailabilities = {{"MON", "9:00 AM", ""}, {"SAT", "1:00 PM", "2:00 PM"}};
  table[0].Driver_departure_address = internal::NewPoint(45.1, 5.7, "Gare");
  table[1].AvailabilitiesType = "PUNCTUAL";
  table[1].PunctualAvailabilities = {{1704067200, "", "9:30 AM"}};
  table[1].Driver_departure_address = internal::NewPointWithoutProperties(1, 2);
  table[2].AvailabilitiesType = "REGULAR";  // no slot: an empty list still
  table[3].AvailabilitiesType = "weekly";
  // Slots are given although the type is unknown, so copying them regardless of the type would
  // change the bytes.
  table[3].RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  const int64_t date = 1704101400;
  std::vector<std::shared_ptr<const internal::Driver>> drivers;
  ::DriverJourneysResponse expected;
  for (const auto& driver : table) {
    auto shared = std::make_shared<const internal::Driver>(driver);
    // The same pointer goes in twice in a row, so driver i gives journeys 2i and 2i + 1.
    for (int times = 0; times < 2; ++times) {
      drivers.push_back(shared);
      ::DriverJourney& j = *expected.add_driver_journeys();
      auto& user = *j.mutable_user();
      user.set_id(driver.User.ID);
      user.set_alias(driver.User.Alias);
      user.set_first_name(driver.User.FirstName);
      user.set_last_name(driver.User.LastName);
      user.set_grade(driver.User.Grade);
      user.set_picture(driver.User.Picture);
      user.set_gender(driver.User.Gender);
      user.set_verified_identity(driver.User.VerifiedIdentity);
      j.mutable_car()->set_model(driver.Car.Model);
      j.mutable_car()->set_brand(driver.Car.Brand);
      j.mutable_driver_departure_date()->set_seconds(date);
      // The call alone marks the price as present, which adds bytes even though no field is set.
      j.mutable_price();
      j.set_driver_departure_address(driver.Driver_departure_address ? driver.Driver_departure_address->Address()
                                                                     : std::string());
      if (driver.AvailabilitiesType == "REGULAR") {
        // Taken before the loop, so the list is chosen in the oneof even when there is no slot, as
        // for entry 2.
        auto* slots = j.mutable_repeated_regular_availabilities();
        for (const auto& slot : driver.RegularAvailabilities) {
          auto* out = slots->add_regular_availabilities();
          // Enough for the two days used in the table; another day there would need its own
          // mapping here.
          out->set_dayofweek(slot.DayOfWeek == "MON" ? ::MON : ::SAT);
          out->set_starttime(slot.StartTime);
          out->set_endtime(slot.EndTime);
        }
      } else if (driver.AvailabilitiesType == "PUNCTUAL") {
        auto* slots = j.mutable_repeated_punctual_availabilities();
        for (const auto& slot : driver.PunctualAvailabilities) {
          auto* out = slots->add_punctual_availabilities();
          out->mutable_date()->set_seconds(slot.Date);
          out->set_starttime(slot.StartTime);
          out->set_endtime(slot.EndTime);
        }
      }
    }
  }
  ::DriverJourneysResponse built;
  grpc_server::AddDriverJourneys(drivers, date, built);
  // Comparing bytes also catches a submessage that is present on one side and absent on the other.
  EXPECT_EQ(built.SerializeAsString(), expected.SerializeAsString());
  // Index 2 is the first copy of entry 1, 5 the second copy of entry 2, and 7 the second copy of
  // entry 3, so copied journeys are checked too.
  EXPECT_EQ(built.driver_journeys(2).availabilities_case(), ::DriverJourney::kRepeatedPunctualAvailabilities);
  EXPECT_EQ(built.driver_journeys(5).availabilities_case(), ::DriverJourney::kRepeatedRegularAvailabilities);
  EXPECT_EQ(built.driver_journeys(7).availabilities_case(), ::DriverJourney::AVAILABILITIES_NOT_SET);
}

TEST_F(GrpcJourneys, NoDriverInReachGivesAnEmptyListOfOurs) {
  // The id is recorded so that a driver wrongly found would pass the filter and fail the test.
  mine_.insert(PublishDriver(lat_, lon_));
  std::map<std::string, ::DriverJourney> ours;
  // Sunday: the published driver drives on Saturdays only.
  const auto status = Search(Departure(kSaturdayTenAm + 24 * 3600), ours);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(ours.empty());
}

// Each request starts complete and loses one required part, so the refusal can be put down to that
// part. All share one text.
TEST_F(GrpcJourneys, Refusals) {
  std::map<std::string, ::DriverJourney> ours;
  const std::string missing(grpc_server::kMissingRequiredFields);
  auto no_date = Departure(kSaturdayTenAm);
  no_date.clear_departure_date();
  ExpectRefused(Search(no_date, ours), missing);
  // The date message is present and its nanos are set, yet zero seconds still count as a missing
  // date.
  auto zero_seconds = Departure(0);
  zero_seconds.mutable_departure_date()->set_nanos(1);
  ExpectRefused(Search(zero_seconds, ours), missing);
  auto no_departure = Departure(kSaturdayTenAm);
  no_departure.clear_departure();
  ExpectRefused(Search(no_departure, ours), missing);
}

}  // namespace
}  // namespace kindrel::grpc_test
