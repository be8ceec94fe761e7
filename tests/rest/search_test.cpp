// The driver journey search over real HTTP, on a drivers table of the test's own.

#include <cstdio>
#include <ctime>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

using kindrel::testing::NewUuid;

// Monday 1 January 2024, 09:30:00 UTC.
constexpr const char* kMonday0930 = "1704101400";

// Seventeen significant digits are enough to tell any two doubles apart, so the text shows the
// value actually held, not a rounded one.
std::string Exact(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

// Drivers are stored through the API, then searched for by point and instant. Slots are written as
// clock times while the search takes epoch seconds, so the two can be compared only under a fixed
// time zone, which this fixture sets to UTC.
class SearchTest : public RestServerTest {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Runs after the zone is set, so that whatever the base fixture starts already works in UTC.
    RestServerTest::SetUp();
  }
  // The coordinates and date are passed as text so that a test decides the exact digits sent;
  // going through a double could change them.
  Answer Search(const std::string& lat, const std::string& lng, const std::string& date) {
    return Get("/driver_journeys?operator=" + kOperatorA + "&departureLat=" + lat + "&departureLng=" + lng +
               "&departureDate=" + date);
  }
};

TEST_F(SearchTest, ListsEveryMatchingSlotAndAllOfTheDriversSlots) {
  // Of these four, only two match Monday 09:30. `twice` has two Monday slots around that time, one
  // of them spelled "mon", plus a Tuesday slot; `far` has the same slots at a distant point;
  // `tuesday` has the wrong day. `punctual` stands about 1.4 km from the searched point with a
  // radius of 3, and its slot ends at exactly 9:30, so the end of a slot still counts.
  const std::string twice = NewUuid(), punctual = NewUuid(), far = NewUuid(), tuesday = NewUuid();
  const std::string three_slots =
      R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"},{"dayOfWeek":"tue","startTime":"9:00 AM","endTime":"10:00 AM"},{"dayOfWeek":"mon","startTime":"9:15 AM","endTime":"9:45 AM"}])";
  PostRegularDriver(twice, 45.19, 5.72, 5, three_slots);
  PostRegularDriver(far, 48.85, 2.35, 5, three_slots);
  PostRegularDriver(tuesday, 45.19, 5.72, 5, R"([{"dayOfWeek":"Tue","startTime":"9:00 AM","endTime":"10:00 AM"}])");
  auto posted = Post(
      "/driver_punctual_availabilities",
      R"({"address":"Gare","latitude":45.2,"longitude":5.73,"radius":3,"availabilities":[{"date":1704067200,"startTime":"9:00 AM","endTime":"9:30 AM"}],)"
      R"("user":{"id":")" +
          punctual + R"(","operator":")" + kOperatorA + R"(","alias":"p"}})");
  ASSERT_EQ(posted.status, 201);

  auto answer = Search("45.19", "5.72", kMonday0930);
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto list = boost::json::parse(answer.body).as_array();
  // Two entries for `twice` and one for `punctual`.
  ASSERT_EQ(list.size(), 3u) << answer.body;
  int seen_twice = 0;
  for (const auto& j : list) {
    const auto& o = j.as_object();
    // The date is the instant searched for, not the start of the slot or the stored midnight date.
    EXPECT_EQ(o.at("driver_departure_Date").as_int64(), 1704101400);
    EXPECT_EQ(boost::json::serialize(o.at("price")), R"({"type":"FREE"})");
    std::string id(o.at("user").at("id").as_string());
    if (id == twice) {
      ++seen_twice;
      // Both entries carry the driver's full list, the Tuesday slot included, and not just the
      // slot that matched.
      EXPECT_EQ(o.at("regular_availabilities").as_array().size(), 3u);
      EXPECT_FALSE(o.contains("punctual_availabilities"));
      // The address, car and grade are not arguments of PostRegularDriver, so these checks must be
      // kept in step with what that helper stores.
      EXPECT_EQ(o.at("driver_departure_Address").as_string(), "Place Grenette");
      EXPECT_EQ(boost::json::serialize(o.at("car")), R"({"model":"Zoe","brand":"Renault"})");
      EXPECT_EQ(o.at("user").at("grade").as_int64(), 4);
    } else {
      EXPECT_EQ(id, punctual);
      EXPECT_EQ(boost::json::serialize(o.at("punctual_availabilities")),
                R"([{"date":1704067200,"startTime":"9:00 AM","endTime":"9:30 AM"}])");
      EXPECT_FALSE(o.contains("regular_availabilities"));
      // This driver was posted without a car, which comes back as an empty object and not as a
      // missing member.
      EXPECT_EQ(boost::json::serialize(o.at("car")), "{}");
    }
  }
  EXPECT_EQ(seen_twice, 2) << "one entry per matching slot";

  auto nobody = Search("45.19", "5.72", "1704187800");  // Tuesday 09:30 finds only Tuesday slots
  ASSERT_EQ(nobody.status, 200);
  // The two are the Tuesday slot of `twice` and that of `tuesday`. The punctual slot is dated
  // Monday, so it no longer counts.
  EXPECT_EQ(boost::json::parse(nobody.body).as_array().size(), 2u);
  // Midnight at the start of Tuesday, outside every slot. Finding nothing is still a 200 with an
  // empty array.
  auto night = Search("45.19", "5.72", "1704153600");
  EXPECT_EQ(night.status, 200);
  EXPECT_EQ(night.body, "[]\n");
}

TEST_F(SearchTest, CoordinatesCarrySinglePrecision) {
  // A negative radius keeps a driver only at exactly the searched point.
  const std::string id = NewUuid();
  // Near 45 neighbouring floats lie about 0.0000038 apart, so 45.19f is really about 45.1899986.
  // Widening it to double keeps that value.
  const double lat = static_cast<double>(45.19f), lng = static_cast<double>(5.72f);
  PostRegularDriver(id, lat, lng, -5, R"([{"dayOfWeek":"Mon","startTime":"9:00 AM","endTime":"10:00 AM"}])");
  // The added 0.00000001 is far below the spacing of floats, so this text reads as the same float
  // as 45.19 and the distance is zero.
  auto same_float = Search("45.19000001", "5.72", kMonday0930);
  ASSERT_EQ(same_float.status, 200);
  EXPECT_NE(same_float.body.find(id), std::string::npos) << same_float.body;
  // 0.0001 is some 27 floats further on, so the points differ and the negative radius rules the
  // driver out.
  auto next_float = Search("45.1901", "5.72", kMonday0930);
  ASSERT_EQ(next_float.status, 200);
  EXPECT_EQ(next_float.body, "[]\n");
  EXPECT_EQ(Exact(lat).substr(0, 5), "45.18") << "the stored latitude is the float's own value";
}

TEST_F(SearchTest, ParametersInTheirOrder) {
  const std::string base = "/driver_journeys?operator=" + kOperatorA;
  // The rows fix which fault is reported first. A missing latitude wins over a bad longitude, and
  // a bad longitude wins over a missing date. An empty value counts as missing. 1e39 is beyond the
  // largest float, about 3.4e38, and 2147483648 is one more than a signed 32-bit integer holds.
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"&departureLat=1&departureLng=2", "\"required parameter is missing\"\n"},
      {"&departureLat=1&departureLng=2&departureDate=", "\"required parameter is missing\"\n"},
      {"&departureLng=abc", "\"required parameter is missing\"\n"},
      {"&departureLat=1&departureLng=abc", "\"parsing \\\"abc\\\": invalid syntax\"\n"},
      {"&departureLat=1e39&departureLng=1", "\"parsing \\\"1e39\\\": value out of range\"\n"},
      {"&departureLat=1&departureLng=2&departureDate=2147483648",
       "\"parsing \\\"2147483648\\\": value out of range\"\n"},
      {"&departureLat=1&departureLng=2&departureDate=1.5", "\"parsing \\\"1.5\\\": invalid syntax\"\n"},
  };
  for (const auto& c : cases) {
    auto answer = Get(base + c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    // The body is a JSON string, so the quotes around the refused value arrive escaped.
    EXPECT_EQ(answer.body, c.answer) << c.query;
  }
  // The search parameters are complete but no operator is named, which is refused as unauthorized
  // and not as a missing parameter.
  EXPECT_EQ(Get("/driver_journeys?departureLat=1&departureLng=2&departureDate=3").status, 401);
  // The largest signed 32-bit value is accepted, the other side of the limit tested in the table.
  EXPECT_EQ(Get(base + "&departureLat=1&departureLng=2&departureDate=2147483647").status, 200);
}

// The API refuses such slots; a row written by other means still fails the search.
TEST_F(SearchTest, BrokenDriverRowFailsTheSearchWithoutABody) {
  const std::string id = NewUuid();
  PostRegularDriver(id, 45.19, 5.72, 5, R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])");
  // The valid row posted above is overwritten directly in the table with a start time that lacks
  // its AM or PM.
  Sql("UPDATE " + schema_ +
      ".drivers SET availabilities = "
      "'[{\"dayOfWeek\":\"MON\",\"startTime\":\"9:00\",\"endTime\":\"10:00 AM\"}]' WHERE driver_id = '" +
      id + "'");
  auto answer = Search("45.19", "5.72", kMonday0930);
  EXPECT_EQ(answer.status, 500);
  // Unlike the 400 answers, this one gives the client no message.
  EXPECT_EQ(answer.body, "");
}

// A search that found more journeys than it may answer answers the first ones and says so in a
// header field; an answer holding every journey found, as many as the bound included, has none.
class BoundedSearchTest : public SearchTest {
 protected:
  // The bound sits under "services:", beside the door's own keys.
  std::string OperatorsYaml() const override { return SearchTest::OperatorsYaml() + "  max_journeys_per_search: 3\n"; }
};

TEST_F(BoundedSearchTest, ACutAnswerSaysSoInAHeaderField) {
  const std::string one = R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])";
  const std::string two =
      R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"},{"dayOfWeek":"Mon","startTime":"8:00 AM","endTime":"11:00 AM"}])";
  // Drivers stay stored from one step to the next, so the journeys found add up to 1, 2, 3 and
  // then 5, as the last driver has two matching slots. The third step meets the bound of 3 exactly
  // and is not cut; the fourth is.
  struct Step {
    std::string slots;  // of one more driver at the point
    size_t answered;
    bool cut;
  } steps[] = {{one, 1, false}, {one, 2, false}, {one, 3, false}, {two, 3, true}};
  for (const auto& step : steps) {
    PostRegularDriver(NewUuid(), 45.19, 5.72, 5, step.slots);
    auto answer = Search("45.19", "5.72", kMonday0930);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(boost::json::parse(answer.body).as_array().size(), step.answered) << answer.body;
    // An uncut answer must lack the header field altogether, not carry it as "false".
    EXPECT_EQ(answer.headers.contains("x-journeys-cut"), step.cut) << step.answered;
    if (step.cut) {
      EXPECT_EQ(answer.Header("x-journeys-cut"), "true");
    }
  }
}

}  // namespace
}  // namespace kindrel::rest::testing
