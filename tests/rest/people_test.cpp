// Publishing drivers and passengers over real HTTP into a real database.

#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

using kindrel::testing::NewUuid;

// Each test posts a driver or a passenger and then reads single columns back with SQL, so that
// what is checked is the stored row and not only the server's answer. Driver() builds the request
// and Column() fetches one value for one id. The refusal tests run tables of bodies through one
// loop, where 400 stands for a body that cannot be decoded, 422 for a required member that is
// zero, and 500 for an id that is not a UUID.
class PeopleTest : public RestServerTest {
 protected:
  // Both availabilities and more are raw JSON. The latter goes in after the closing brace of
  // "user", so it must begin with a comma, as in the "preferences" and "car" members passed below.
  std::string Driver(const std::string& id, const std::string& availabilities, const std::string& more = "") {
    return R"({"address":"Place Grenette","latitude":45.19,"longitude":5.72,"radius":10,"availabilities":)" +
           availabilities + R"(,"user":{"id":")" + id + R"(","operator":")" + kOperatorA +
           R"(","alias":"dd","firstName":"Dee","grade":3,"gender":"F","verifiedIdentity":true})" + more + "}";
  }
  // The column may be any SQL expression that gives one value, such as a path into a jsonb column
  // or count(*).
  std::string Column(const std::string& table, const std::string& column, const std::string& key,
                     const std::string& id) {
    return Sql("SELECT " + column + " FROM " + schema_ + "." + table + " WHERE " + key + " = '" + id + "'");
  }
};

TEST_F(PeopleTest, RegularDriverIsStoredAndReplaced) {
  const std::string id = NewUuid();
  auto answer =
      Post("/driver_regular_availabilities",
           Driver(id, R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])",
                  R"(,"preferences":{"smoking":true,"luggageSize":2},"car":{"model":"Zoe","brand":"Renault"})"));
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "\"Regular driver availabilities set successfully\"\n");
  EXPECT_EQ(Column("drivers", "availabilities_type", "driver_id", id), "REGULAR");
  // The pair is stored latitude first. Code that reads this column must not expect the
  // longitude-first order of GeoJSON.
  EXPECT_EQ(Column("drivers", "driver_departure_route->'geometry'->>'coordinates'", "driver_id", id), "[45.19, 5.72]");
  EXPECT_EQ(Column("drivers", "driver_departure_route->'properties'->>'name'", "driver_id", id), "Place Grenette");
  EXPECT_EQ(Column("drivers", "operator || '|' || alias || '|' || grade || '|' || verified_identity", "driver_id", id),
            kOperatorA + "|dd|3|true");
  // The request's luggageSize is stored as luggage_size. PostgreSQL orders jsonb keys by length
  // and then by bytes, so smoking (7) comes before luggage_size (12) whatever the order in the
  // request. Preferences that were not sent do not appear.
  EXPECT_EQ(Column("drivers", "preferences::text", "driver_id", id), R"({"smoking": true, "luggage_size": 2})");
  EXPECT_EQ(Column("drivers", "car->>'brand'", "driver_id", id), "Renault");

  answer = Post("/driver_regular_availabilities",
                Driver(id, R"([{"dayOfWeek":"tue","startTime":"1:00 PM","endTime":"2:00 PM"}])"));
  EXPECT_EQ(answer.status, 201);
  // The day is kept as it was written; it is not turned into capitals.
  EXPECT_EQ(Column("drivers", "availabilities->0->>'dayOfWeek'", "driver_id", id), "tue");
  EXPECT_EQ(Column("drivers", "jsonb_array_length(availabilities)", "driver_id", id), "1");
  // The second post carried no car, and the Zoe of the first is gone: a post replaces the whole
  // row and does not merge into it. The slot count of 1 above shows the same for the list.
  EXPECT_EQ(Column("drivers", "car::text", "driver_id", id), "{}");
}

TEST_F(PeopleTest, EmptySlotListReachesTheStorage) {
  const std::string id = NewUuid();
  // An empty list is a value that is present, so it passes the required members. A null list does
  // not, as DriverRefusals shows with its 422.
  EXPECT_EQ(Post("/driver_regular_availabilities", Driver(id, "[]")).status, 201);
  EXPECT_EQ(Column("drivers", "count(*)", "driver_id", id), "1");
}

TEST_F(PeopleTest, PunctualDriverIsStored) {
  const std::string id = NewUuid();
  auto answer = Post("/driver_punctual_availabilities",
                     Driver(id, R"([{"date":1704067200,"startTime":"9:00 AM","endTime":"10:00 AM"}])"));
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "\"Punctual driver availabilities set successfully\"\n");
  // The parentheses matter: || and -> have the same precedence in PostgreSQL and group from the
  // left, so without them the type would be joined to the whole list first.
  EXPECT_EQ(Column("drivers", "availabilities_type || (availabilities->0->>'date')", "driver_id", id),
            "PUNCTUAL1704067200");
}

TEST_F(PeopleTest, DriverRefusals) {
  const std::string id = NewUuid();
  const std::string slot = R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])";
  // Unknown members are refused at three levels: in the body, in the car and in a slot. A date of
  // 1.5 fails in decoding with 400, while 0 decodes and then fails as a zero value with 422. That
  // 422 comes although "a" is no time of day, so the required members are checked before the times
  // are parsed.
  struct Case {
    std::string path, body;
    int status;
    std::string answer;  // "" when only the status matters
  } cases[] = {
      {"/driver_regular_availabilities", "", 400, "\"EOF\"\n"},
      {"/driver_punctual_availabilities", "", 400, "\"EOF\"\n"},
      {"/driver_regular_availabilities", Driver(id, slot, R"(,"comment":"x")"), 400, ""},
      {"/driver_regular_availabilities", Driver(id, slot, R"(,"car":{"color":"red"})"), 400, ""},
      {"/driver_regular_availabilities",
       Driver(id, R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM","x":1}])"), 400, ""},
      {"/driver_punctual_availabilities", Driver(id, R"([{"date":1.5,"startTime":"a","endTime":"b"}])"), 400, ""},
      {"/driver_punctual_availabilities", Driver(id, R"([{"date":0,"startTime":"a","endTime":"b"}])"), 422,
       "\"required field 'date' is zero value.\"\n"},
      {"/driver_regular_availabilities", Driver(id, "null"), 422,
       "\"required field 'availabilities' is zero value.\"\n"},
      {"/driver_regular_availabilities", Driver("not-a-uuid", slot), 500,
       "\"DriverRegularAvailabilitiesPost internal server error\"\n"},
      {"/driver_punctual_availabilities", Driver("not-a-uuid", "[]"), 500,
       "\"DriverPunctualAvailabilitiesPost internal server error\"\n"},
  };
  for (const auto& c : cases) {
    // The query names the operator for the empty bodies, which would otherwise stop at 401. A body
    // that names an operator is judged by its own.
    auto answer = Post(c.path + "?operator=" + kOperatorA, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body << " -> " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    EXPECT_EQ(answer.Header("content-type"), "application/json; charset=UTF-8");
  }
  // a point on the equator is refused as a zero latitude
  std::string equator = Driver(id, slot);
  // Five is the length of "45.19". Once decoded, a latitude of 0 looks the same as one that was
  // left out.
  equator.replace(equator.find("45.19"), 5, "0");
  auto answer = Post("/driver_regular_availabilities", equator);
  EXPECT_EQ(answer.status, 422);
  EXPECT_EQ(answer.body, "\"required field 'latitude' is zero value.\"\n");
  EXPECT_EQ(Column("drivers", "count(*)", "driver_id", id), "0") << "nothing is written on refusal";
}

TEST_F(PeopleTest, PassengerIsStored) {
  const std::string id = NewUuid();
  // The member is written "ID" here and "id" in the second post, and both fill the same field: the
  // second post updates the row this one created.
  auto answer = Post("/passenger", R"({"user":{"ID":")" + id + R"(","operator":")" + kOperatorA +
                                       R"(","alias":"rider","lastName":"Lovelace"}})");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "\"Trip request created\"\n");
  // Preferences that were not sent are stored as {} and not as NULL. A NULL in any part would make
  // the whole joined value NULL.
  EXPECT_EQ(Column("passengers", "alias || last_name || preferences::text", "passenger_id", id), "riderLovelace{}");

  answer = Post("/passenger", R"({"user":{"id":")" + id + R"(","operator":")" + kOperatorA +
                                  R"(","alias":"rider"},"preferences":{"isTalker":true,"music":true}})");
  EXPECT_EQ(answer.status, 201);
  // The keys come back in jsonb's order, the shorter music before is_talker, although the request
  // had them the other way round.
  EXPECT_EQ(Column("passengers", "preferences::text", "passenger_id", id), R"({"music": true, "is_talker": true})");
}

TEST_F(PeopleTest, PassengerRefusals) {
  // The id "abc" decodes and is not zero, so it gets as far as the storage and ends in 500. With a
  // text for luggageSize the same body stops at 400, since decoding comes first.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"", 400, "\"EOF\"\n"},
      {R"({"user":{"id":"","operator":")" + kOperatorA + R"(","alias":"y"}})", 422,
       "\"required field 'id' is zero value.\"\n"},
      {R"({"user":{}})", 422, "\"required field 'user' is zero value.\"\n"},
      {R"({"user":{"id":"abc","operator":")" + kOperatorA + R"(","alias":"y"}})", 500,
       "\"PassengerPost internal server error\"\n"},
      {R"({"user":{"id":"abc","operator":")" + kOperatorA + R"(","alias":"y"},"preferences":{"luggageSize":"big"}})",
       400, ""},
  };
  for (const auto& c : cases) {
    // The query stands in for the two bodies that name no operator, the empty one and the one with
    // an empty user, so that they reach the decoder and the required members.
    auto answer = Post("/passenger?operator=" + kOperatorA, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " -> " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer);
    }
  }
}

}  // namespace
}  // namespace kindrel::rest::testing
