// Two operators' data boundaries over real HTTP and PostgreSQL: what one operator may publish, read,
// change and list of the other's, and the writes refused for everyone. Every refusal is checked
// against the tables themselves.

#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "handler/caller.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

using kindrel::testing::NewUuid;

// Each test publishes users or bookings, tries to take, read, change or break them, and then
// queries the tables, so that a refusal is shown to have written nothing and not merely to have
// said so. Bookings are posted after their users, because the operators of those users decide who
// may make, read or change them. The body helpers join text without escaping, which lets a test
// put raw JSON such as 1e308 or a NUL escape into a request. Operators A and B come from the base
// fixture and C is added by Ownership.
const std::string kKeyC = "$2a$10$ThirdOperator/Key.0123456789abcdefghijklmnopqrstuvwxyzABCD";
const std::string kOperatorC = "operator-c.example.net";

// A name that is neither A's nor B's gets C's key. A mistyped operator is not noticed here but
// shows as a 401 from the server.
std::string KeyOf(const std::string& op) {
  if (op == kOperatorA) return kKeyA;
  if (op == kOperatorB) return kKeyB;
  return kKeyC;
}

// The slots and coordinates are inserted as raw JSON, so a caller can pass "[]" or values that
// must be refused. The coordinates are two members without braces and without a comma at either
// end, since the commas around them are already in the text.
std::string RegularBody(
    const std::string& id, const std::string& op, const std::string& alias,
    const std::string& slots = R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}])",
    const std::string& coordinates = R"("latitude":45.19,"longitude":5.72)") {
  return R"({"address":"Gare",)" + coordinates + R"(,"radius":5,"availabilities":)" + slots + R"(,"user":{"id":")" +
         id + R"(","operator":")" + op + R"(","alias":")" + alias + R"("}})";
}

// Same shape as RegularBody, with dated slots. The default date is 19679 times 86400, a midnight
// in UTC when read as Unix seconds.
std::string PunctualBody(
    const std::string& id, const std::string& op, const std::string& alias,
    const std::string& slots = R"([{"date":1700265600,"startTime":"9:00 AM","endTime":"10:00 AM"}])") {
  return R"({"address":"Gare","latitude":45.19,"longitude":5.72,"radius":5,"availabilities":)" + slots +
         R"(,"user":{"id":")" + id + R"(","operator":")" + op + R"(","alias":")" + alias + R"("}})";
}

std::string PassengerBody(const std::string& id, const std::string& op, const std::string& alias) {
  return R"({"user":{"id":")" + id + R"(","operator":")" + op + R"(","alias":")" + alias + R"("}})";
}

class Ownership : public RestServerTest {
 protected:
  // Extends the base text and does not replace it, so A and B stay authorized. This relies on that
  // text ending, with a newline, inside the authorized_operators entries, and on the same six
  // spaces of indentation.
  std::string OperatorsYaml() const override {
    return RestServerTest::OperatorsYaml() + "      \"" + kKeyC + "\": \"" + kOperatorC + "\"\n";
  }
  // The columns argument is put into the query as it stands, so it may be an expression such as
  // count(*) or a cast to text. The default joins two columns into one value that a test can
  // compare at once. The id is quoted but not escaped; callers pass ids made by NewUuid().
  std::string Row(const std::string& table, const std::string& id_column, const std::string& id,
                  const std::string& columns = "operator || ' ' || alias") {
    return Sql("SELECT " + columns + " FROM " + schema_ + "." + table + " WHERE " + id_column + " = '" + id + "'");
  }
  // The whole row, every column.
  std::string WholeRow(const std::string& table, const std::string& id_column, const std::string& id) {
    // to_jsonb(t) makes one JSON text of the row, so a column added to the table later is compared
    // too, with no change here.
    return Sql("SELECT to_jsonb(t)::text FROM " + schema_ + "." + table + " t WHERE " + id_column + " = '" + id + "'");
  }
  std::string Booking(const std::string& id, const std::string& columns) {
    return Row("bookings", "booking_id", id, columns);
  }
  std::string BookingCount() { return Sql("SELECT count(*) FROM " + schema_ + ".bookings"); }
};

TEST_F(Ownership, AnotherOperatorsDriverOrPassengerIsKept) {
  struct Kind {
    const char* route;
    // A function pointer carries no default arguments. PassengerBody has exactly this signature
    // and is used directly, while RegularBody and PunctualBody take more parameters and are
    // wrapped in lambdas, which may capture nothing if they are to convert to this type.
    std::string (*body)(const std::string&, const std::string&, const std::string&);
    const char* table;
    const char* id_column;
    const char* created;
  } kinds[] = {
      {"/driver_regular_availabilities",
       [](const std::string& id, const std::string& op, const std::string& alias) {
         return RegularBody(id, op, alias);
       },
       "drivers", "driver_id", "Regular driver availabilities set successfully"},
      {"/driver_punctual_availabilities",
       [](const std::string& id, const std::string& op, const std::string& alias) {
         return PunctualBody(id, op, alias);
       },
       "drivers", "driver_id", "Punctual driver availabilities set successfully"},
      {"/passenger", PassengerBody, "passengers", "passenger_id", "Trip request created"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.route);
    const std::string id = NewUuid();
    auto first = Post(k.route, k.body(id, kOperatorB, "b-first"), kKeyB);
    ASSERT_EQ(first.status, 201) << first.body;
    // Taken before A's attempt and compared in full afterwards. Comparing the alias alone would
    // miss a refusal that had already changed the slots or another column.
    const std::string before = WholeRow(k.table, k.id_column, id);
    // The body names A and the key is A's, so the operator check passes. The 400 comes from the id
    // belonging to B, not from the key.
    auto taken = Post(k.route, k.body(id, kOperatorA, "a-takes"), kKeyA);
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, "\"ID already in use\"\n");
    EXPECT_EQ(WholeRow(k.table, k.id_column, id), before);
    // Its own operator still replaces it.
    auto again = Post(k.route, k.body(id, kOperatorB, "b-second"), kKeyB);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, "\"" + std::string(k.created) + "\"\n");
    // The same id posted by its owner overwrites the alias and leaves the operator as it was.
    EXPECT_EQ(Row(k.table, k.id_column, id), kOperatorB + " b-second");
  }
}

TEST_F(Ownership, RecordsPublishedThroughGrpcAreKeptFromOperators) {
  const std::string driver = NewUuid(), passenger = NewUuid();
  internal::Driver d;
  // The second member is the operator, left empty as a record from this path has none. The stored
  // rows checked at the end show "internal-grpc" in its place, which no HTTP operator here
  // matches.
  d.User = {driver, "", "grpc-driver", "", "", 0, "", "", false};
  d.Driver_departure_address = internal::NewPoint(45.19, 5.72, "Gare");
  d.Radius = 5;
  d.AvailabilitiesType = std::string(internal::kRegular);
  d.RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  // Calls the handler in the test's own process, so neither the REST decoding nor the operator
  // check takes part in this write.
  ASSERT_TRUE(handler_->SetDriverAvailabilities(d));
  internal::Passenger p;
  p.User = {passenger, "", "grpc-passenger", "", "", 0, "", "", false};
  ASSERT_TRUE(handler_->SetPassengerTrip(p));

  // No key is passed, and the request still gets beyond the operator check for A: Post() sends A's
  // key by default.
  auto on_driver = Post("/driver_regular_availabilities", RegularBody(driver, kOperatorA, "a-takes"));
  EXPECT_EQ(on_driver.status, 400);
  EXPECT_EQ(on_driver.body, "\"ID already in use\"\n");
  auto on_passenger = Post("/passenger", PassengerBody(passenger, kOperatorA, "a-takes"));
  EXPECT_EQ(on_passenger.status, 400);
  EXPECT_EQ(Row("drivers", "driver_id", driver), "internal-grpc grpc-driver");
  EXPECT_EQ(Row("passengers", "passenger_id", passenger), "internal-grpc grpc-passenger");
}

// A's passenger books B's driver: both operators read it, B confirms it, each lists it; a third
// operator sees nothing of it and cannot change it.
TEST_F(Ownership, ABookingAcrossTwoOperatorsServesBothAndNoOneElse) {
  const std::string passenger = NewUuid(), driver = NewUuid(), booking = NewUuid();
  PostPassenger(passenger, kOperatorA);
  // The driver is published with no slots at all. The booking below is accepted all the same, so a
  // booking does not depend on the driver's availabilities.
  PostRegularDriver(driver, 45.75, 4.85, 10, "[]", kOperatorB);
  auto created = Post("/bookings", BookingJson(booking, passenger, driver, kOperatorA), kKeyA);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(Booking(booking, "operator"), kOperatorA);

  for (const std::string& op : {kOperatorA, kOperatorB}) {
    auto read = Get("/bookings/" + booking + "?operator=" + op, KeyOf(op));
    EXPECT_EQ(read.status, 200) << op << ": " << read.body;
  }
  ::testing::internal::CaptureStdout();
  // The booking row carries A as its operator, yet B may change the status, because B is the
  // operator of the driver.
  auto confirmed = Patch("/bookings/" + booking + "?operator=" + kOperatorB + "&status=CONFIRMED", kKeyB);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(Booking(booking, "booking_status"), "CONFIRMED");

  // Each operator lists once by its own user and once by the other's. All four find the booking:
  // what counts is that the operator has a part in it, not that it owns the user in the filter.
  struct Listing {
    std::string op, filter_type, user;
  } listings[] = {{kOperatorA, "passenger", passenger},
                  {kOperatorB, "driver", driver},
                  {kOperatorA, "driver", driver},
                  {kOperatorB, "passenger", passenger}};
  for (const auto& l : listings) {
    auto listed = Get("/bookings?operator=" + l.op + "&filterType=" + l.filter_type + "&status=CONFIRMED&Id=" + l.user,
                      KeyOf(l.op));
    ASSERT_EQ(listed.status, 200) << l.op << " " << l.filter_type;
    auto list = boost::json::parse(listed.body).as_array();
    ASSERT_EQ(list.size(), 1u) << l.op << " " << l.filter_type << ": " << listed.body;
    EXPECT_EQ(list[0].at("id").as_string(), booking);
  }

  // Operator C: every answer is that of a booking that is not stored.
  const std::string missing = NewUuid();
  // The same request is made for the stored booking and for an id that was never stored. Since the
  // two bodies must be equal, C cannot learn from the answer that the booking exists.
  auto c_read = Get("/bookings/" + booking + "?operator=" + kOperatorC, kKeyC);
  auto c_missing = Get("/bookings/" + missing + "?operator=" + kOperatorC, kKeyC);
  EXPECT_EQ(c_read.status, 400);
  EXPECT_EQ(c_read.body, c_missing.body);
  EXPECT_EQ(c_read.body, "\"no related data recheck your parameters\"\n");
  ::testing::internal::CaptureStdout();
  // Both patches run inside one capture of stdout, so the output compared below is theirs alone.
  auto c_patch = Patch("/bookings/" + booking + "?operator=" + kOperatorC + "&status=CANCELLED", kKeyC);
  auto c_patch_missing = Patch("/bookings/" + missing + "?operator=" + kOperatorC + "&status=CANCELLED", kKeyC);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(c_patch.status, 400);
  EXPECT_EQ(c_patch.body, "\"no related data recheck your params\"\n");
  EXPECT_EQ(c_patch.body, c_patch_missing.body);
  const std::string line = "Postgresql Storage GetBooking Error getting bookingsql: no rows in result set\n";
  // One line for each patch and nothing else: the hidden booking is logged just as the missing one
  // is.
  EXPECT_EQ(out, line + line);
  // Still the status B set, so C's CANCELLED did not reach the row.
  EXPECT_EQ(Booking(booking, "booking_status"), "CONFIRMED");
  // Filtering by a user of another operator is no error. C gets 200 with an empty array, whichever
  // side of the booking it asks by.
  for (const auto& [filter_type, user] : {std::pair{"passenger", passenger}, std::pair{"driver", driver}}) {
    auto listed =
        Get("/bookings?operator=" + kOperatorC + "&filterType=" + filter_type + "&status=CONFIRMED&Id=" + user, kKeyC);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "[]\n") << filter_type;
  }
}

TEST_F(Ownership, ABookingIsMadeByTheOperatorOfOneOfItsUsers) {
  const std::string passenger_b = NewUuid(), driver_b = NewUuid(), driver_a = NewUuid();
  PostPassenger(passenger_b, kOperatorB);
  PostRegularDriver(driver_b, 45.75, 4.85, 10, "[]", kOperatorB);
  PostRegularDriver(driver_a, 45.75, 4.85, 10, "[]", kOperatorA);

  const std::string refused = NewUuid();
  // A names itself and uses its own key, so this is not a matter of the operator check. Both users
  // belong to B, which leaves A without a part in the booking, and the answer is 403.
  auto answer = Post("/bookings", BookingJson(refused, passenger_b, driver_b, kOperatorA), kKeyA);
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "\"a booking is made by the operator of its passenger or of its driver\"\n");
  // Asks for count(*) in place of columns: a row that does not exist would give no value to
  // compare, while the count gives "0".
  EXPECT_EQ(Booking(refused, "count(*)"), "0");

  // Owning the driver is enough, and the operator writes the booking in its own name.
  const std::string made = NewUuid();
  auto by_driver = Post("/bookings", BookingJson(made, passenger_b, driver_a, kOperatorA), kKeyA);
  EXPECT_EQ(by_driver.status, 201) << by_driver.body;
  EXPECT_EQ(Booking(made, "operator"), kOperatorA);
}

TEST_F(Ownership, WritesThatWouldBreakSearchesAreRefused) {
  // Three ways for a slot time to miss the layout "3:04 PM". "garbage" fails at the hour; "10:00"
  // has its hour and minutes but nothing left for the PM mark; "25:00 PM" has the right shape and
  // an hour out of range. The messages expected below name that part.
  const std::string slot_garbage = R"([{"dayOfWeek":"MON","startTime":"garbage","endTime":"10:00 AM"}])";
  const std::string slot_no_meridiem = R"([{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00"}])";
  const std::string dated_bad = R"([{"date":1700265600,"startTime":"9:00 AM","endTime":"25:00 PM"}])";
  const std::string driver = NewUuid(), passenger = NewUuid();
  PostRegularDriver(driver, 45.75, 4.85, 10, "[]");
  PostPassenger(passenger);
  std::string far_lat = BookingJson(NewUuid(), passenger, driver);
  // The length 29 must fit the text searched for: 21 characters of name, two quotes, the colon and
  // the five of 45.75. If BookingJson() wrote another latitude, find() would return npos and
  // replace() would throw std::out_of_range. 1e308 is still a finite double, so it is the range
  // that refuses it.
  far_lat.replace(far_lat.find("\"departure_address_lat\":45.75"), 29, "\"departure_address_lat\":1e308");
  std::string far_lng = BookingJson(NewUuid(), passenger, driver);
  // Here the length is 31: 24 characters of name, two quotes, the colon and the four of 4.83.
  // -180.5 lies just past the limit of -180.
  far_lng.replace(far_lng.find("\"destination_address_long\":4.83"), 31, "\"destination_address_long\":-180.5");
  // Shared by every driver case below, so a single count at the end shows that none of them wrote
  // a row. It is then used for a driver that is accepted.
  const std::string id = NewUuid();
  struct Case {
    const char* name;
    // The answer is the JSON text as sent, with its quotes and backslashes; the closing newline is
    // added at the comparison.
    std::string route, body, answer;
  } cases[] = {
      {"start time garbage", "/driver_regular_availabilities", RegularBody(id, kOperatorA, "a", slot_garbage),
       R"("parsing time \"garbage\" as \"3:04 PM\": cannot parse \"garbage\" as \"3\"")"},
      {"end time without AM or PM", "/driver_regular_availabilities",
       RegularBody(id, kOperatorA, "a", slot_no_meridiem),
       R"("parsing time \"10:00\" as \"3:04 PM\": cannot parse \"\" as \"PM\"")"},
      {"dated slot hour out of range", "/driver_punctual_availabilities", PunctualBody(id, kOperatorA, "a", dated_bad),
       R"("parsing time \"25:00 PM\": hour out of range")"},
      {"latitude 1e308", "/driver_regular_availabilities",
       RegularBody(id, kOperatorA, "a", "[]", R"("latitude":1e308,"longitude":5.72)"),
       R"("latitude must be a finite number from -90 to 90")"},
      {"longitude 181", "/driver_regular_availabilities",
       RegularBody(id, kOperatorA, "a", "[]", R"("latitude":45.19,"longitude":181)"),
       R"("longitude must be a finite number from -180 to 180")"},
      {"booking departure latitude", "/bookings", far_lat, R"("latitude must be a finite number from -90 to 90")"},
      {"booking destination longitude", "/bookings", far_lng,
       R"("longitude must be a finite number from -180 to 180")"},
  };
  const std::string bookings_before = BookingCount();
  for (const auto& c : cases) {
    auto answer = Post(c.route, c.body);
    EXPECT_EQ(answer.status, 400) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body, c.answer + "\n") << c.name;
  }
  EXPECT_EQ(Row("drivers", "driver_id", id, "count(*)"), "0");
  EXPECT_EQ(BookingCount(), bookings_before);
  // The counter covers the whole test so far, so publishing the driver and the passenger did not
  // ask for a route either.
  EXPECT_EQ(routing_->RequestCount(), 0u) << "refused before the routing server is asked";

  // A stored driver republished with a broken slot keeps its stored slots.
  auto stored = Post("/driver_regular_availabilities", RegularBody(id, kOperatorA, "a"));
  ASSERT_EQ(stored.status, 201);
  // PostgreSQL prints jsonb in one normal form, so equal slots give equal text and the two
  // readings can be compared as strings.
  const std::string slots = Row("drivers", "driver_id", id, "availabilities::text");
  EXPECT_EQ(Post("/driver_regular_availabilities", RegularBody(id, kOperatorA, "a", slot_garbage)).status, 400);
  EXPECT_EQ(Row("drivers", "driver_id", id, "availabilities::text"), slots);
}

TEST_F(Ownership, TextsHoldingNulAreRefused) {
  const std::string driver = NewUuid(), passenger = NewUuid(), booking = NewUuid();
  PostRegularDriver(driver, 45.75, 4.85, 10, "[]");
  PostPassenger(passenger);
  ASSERT_EQ(Post("/bookings", BookingJson(booking, passenger, driver)).status, 201);
  // Used by the cases that would create a user and never stored otherwise, so a count of 0 at the
  // end covers them.
  const std::string fresh = NewUuid();
  std::string booking_status = BookingJson(NewUuid(), passenger, driver);
  // Twenty is the length of WAITING_CONFIRMATION. The doubled backslash leaves a JSON escape in
  // the body, and the NUL comes into being only when the server decodes it.
  booking_status.replace(booking_status.find("WAITING_CONFIRMATION"), 20, "OK\\u0000junk");

  // Bodies carry the NUL as a JSON escape, paths and queries as %00. PostgreSQL text cannot hold a
  // NUL and a C string ends at one: the booking id followed by %00junk, cut there, would name the
  // stored booking. The value has to be refused whole, and the answer names the member that held
  // it.
  struct Case {
    const char* name;
    std::string method, target, body, answer;
  } cases[] = {
      {"alias", "POST", "/passenger", PassengerBody(fresh, kOperatorA, "ab\\u0000cd"), "alias holds a NUL character"},
      {"driver alias", "POST", "/driver_regular_availabilities", RegularBody(fresh, kOperatorA, "ab\\u0000cd"),
       "alias holds a NUL character"},
      {"booking status", "POST", "/bookings", booking_status, "status holds a NUL character"},
      {"path", "GET", "/bookings/" + booking + "%00junk?operator=" + kOperatorA, "", "bookingId holds a NUL character"},
      {"patch path", "PATCH", "/bookings/" + booking + "%00junk?operator=" + kOperatorA + "&status=CANCELLED", "",
       "bookingId holds a NUL character"},
      {"patch status", "PATCH", "/bookings/" + booking + "?operator=" + kOperatorA + "&status=CANCELLED%00", "",
       "status holds a NUL character"},
      {"listing id", "GET",
       "/bookings?operator=" + kOperatorA + "&filterType=driver&status=CONFIRMED&Id=" + driver + "%00", "",
       "Id holds a NUL character"},
  };
  const std::string bookings_before = BookingCount();
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // Built by hand because the cases mix GET, POST and PATCH. The content type is added only
    // where there is a body.
    Call call{c.method, c.target, {Bearer(kKeyA)}, c.body, !c.body.empty()};
    if (!c.body.empty()) call.headers.push_back({"Content-Type", "application/json"});
    auto answer = Send(port(), call);
    EXPECT_EQ(answer.status, 400) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body, "\"" + c.answer + "\"\n") << c.name;
  }
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Row("passengers", "passenger_id", fresh, "count(*)"), "0");
  EXPECT_EQ(Row("drivers", "driver_id", fresh, "count(*)"), "0");
  EXPECT_EQ(BookingCount(), bookings_before);
  // Two of the cases tried to cancel this very booking, so the unchanged status shows that neither
  // got through.
  EXPECT_EQ(Booking(booking, "booking_status"), "WAITING_CONFIRMATION");
}

TEST_F(Ownership, ADriverHoldsAYearOfDatedSlotsButNoMoreThanTheCap) {
  // Builds a list with one slot a day, so no two slots share a date; a comma goes before each slot
  // but the first. The date is computed in int: i may reach 5132 (2147472000) before the sum
  // passes the largest 32-bit value, which bounds the cap this test can work with.
  auto dated = [](int count) {
    std::string slots = "[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) slots += ",";
      slots += R"({"date":)" + std::to_string(1704067200 + i * 86400) +
               R"(,"startTime":"8:00 AM","endTime":"6:00 PM"})";
    }
    return slots + "]";
  };
  const std::string year = NewUuid(), flood = NewUuid();
  auto stored = Post("/driver_punctual_availabilities", PunctualBody(year, kOperatorA, "a", dated(366)));
  EXPECT_EQ(stored.status, 201) << stored.body;
  EXPECT_EQ(Row("drivers", "driver_id", year, "jsonb_array_length(availabilities)::text"), "366");
  // Read from the handler, so the test follows the configured limit. It must be at least 366 for
  // the year above to be accepted, and cap + 1 is the smallest count that is refused.
  const int cap = static_cast<int>(handler_->MaxSlotsPerDriver());
  auto refused = Post("/driver_punctual_availabilities", PunctualBody(flood, kOperatorA, "a", dated(cap + 1)));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "\"a driver has at most " + std::to_string(cap) + " availabilities\"\n");
  // A list that is too long is refused as a whole. It is not cut down to the cap and stored.
  EXPECT_EQ(Row("drivers", "driver_id", flood, "count(*)"), "0");
}

}  // namespace
}  // namespace kindrel::rest::testing
