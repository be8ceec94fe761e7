/*
 * Exercises bookings in the PostgreSQL storage against a real database: creating them with a
 * routed duration and a measured distance, reading them, changing their status and listing them by
 * user. The parameterized fixture runs its tests on two table layouts, with a stored passenger and
 * driver and a fake routing server; the standalone tests build scratch schemas of their own.
 * States the storage refuses to create, such as a booking whose user is gone, are made with raw
 * SQL beside it. Results are then compared with raw columns, error texts and codes, and captured
 * log messages. The routing server's address is handed over in a process-wide environment
 * variable, which is therefore set before bookings are created and put back or removed afterwards.
 */
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage_fixture.hpp"
#include "utils/utils.hpp"

namespace kindrel::storage::testing {
namespace {

using namespace postgresql;  // the fixed texts
using kindrel::testing::FakeRoutingServer;
using kindrel::testing::NewUuid;

// Kept as a std::string so that expected messages can be put together with +, as in
// kGetBookingFailed followed by this text.
const std::string kNoRowsText(kNoRows);
constexpr const char* kBaseUrlVariable = "ROUTING_VALHALLA_BASE_URL";

// The departure and destination of the bookings InsertBookings writes, as an SQL literal.
const std::string kPointLiteral =
    "'{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[45.19,5.72]},"
    "\"properties\":{\"name\":\"Grenoble\"}}'";

// Writes `count` CONFIRMED bookings of one driver and passenger straight into `schema`, as many as a
// large listing needs without publishing each; `id` names the booking when there is only one.
void InsertBookings(const kindrel::testing::PgSettings& pg, const std::string& schema, const std::string& passenger,
                    const std::string& driver, const std::string& op, size_t count, const std::string& id = "") {
  // One literal serves as both departure and destination. The row still gets distance 12.5 and
  // duration 600, because a direct insert neither measures nor asks for a route.
  const std::string& point = kPointLiteral;
  // The arguments are spliced into the statement unescaped, so they must hold no single quote.
  // With an empty `id`, gen_random_uuid() runs once per generated row and gives distinct IDs; a
  // given `id` is a constant repeated on each row, so it goes with a count of 1.
  Sql(pg, "INSERT INTO " + schema +
              ".bookings (booking_id, passenger_id, driver_id, operator, "
              "booking_status, departure_address, destination_address, pickup_date, duration, distance) SELECT " +
              (id.empty() ? std::string("gen_random_uuid()::text") : "'" + id + "'") + ", '" + passenger + "', '" +
              driver + "', '" + op + "', 'CONFIRMED', " + point + ", " + point +
              ", 1700301600, 600, 12.5 FROM generate_series(1, " + std::to_string(count) + ")");
}

// The storage finds the routing server through the configuration it reads on every booking; the
// environment variable serves here, since the working directory holds no configuration file.
class Bookings : public LayoutTest {
 protected:
  // The base class goes first, since the storage and log capture it provides are used below. A
  // failed ASSERT here keeps the test body from running, so tests can count on both users being
  // stored.
  void SetUp() override {
    LayoutTest::SetUp();
    // Must be read before UseRoutingServer overwrites the variable, or TearDown would put the fake
    // server's address back.
    if (const char* v = std::getenv(kBaseUrlVariable)) saved_ = v;
    UseRoutingServer(routing_.BaseUrl());
    // The fraction is there on purpose: 754.8 is stored as 754, which tells truncation from
    // rounding to 755.
    routing_.SetRouteTime(754.8);
    passenger_ = SamplePassenger();
    driver_ = SampleDriver();
    ASSERT_TRUE(storage_->CreatePassenger(passenger_));
    ASSERT_TRUE(storage_->CreateDriver(driver_));
    // Dropped last, so that a test comparing the whole log finds just the messages of its own
    // calls.
    logs_->Clear();
  }
  void TearDown() override {
    // An empty optional means the variable did not exist before the test, which differs from
    // existing with an empty value; in that case it is removed again.
    if (saved_) setenv(kBaseUrlVariable, saved_->c_str(), 1);
    else unsetenv(kBaseUrlVariable);
  }
  // Since the configuration is read per booking, a test can switch servers halfway without opening
  // another storage. The final 1 lets setenv replace a value already present.
  static void UseRoutingServer(const std::string& base_url) { setenv(kBaseUrlVariable, base_url.c_str(), 1); }

  // Duration 99 and distance 5 are decoys: a test that finds them in the table would show that the
  // request's own figures were stored in place of the measured ones. Tests store several bookings
  // from repeated calls, so each call has to yield a new booking ID.
  internal::BookingRequest Request(const std::string& status = "WAITING_CONFIRMATION") const {
    internal::BookingRequest b = SampleBooking(passenger_, driver_, status);
    b.Duration = 99;
    b.Distance = 5;
    return b;
  }
  // Reads the raw column, bypassing the storage's own conversions. Casting booking_id to text lets
  // the comparison work on text and uuid columns alike. `column` may also be an expression: in
  // "duration || ' ' || distance" the trailing ::text binds to distance alone, and the
  // concatenation is text anyway.
  std::string Column(const std::string& column, const std::string& id) const {
    return Sql(pg_, "SELECT " + column + "::text FROM " + schema_ + ".bookings WHERE booking_id::text = '" + id + "'");
  }
  // Points the stored booking at a user that is not stored, as when its user has been deleted since;
  // gives that user's ID.
  std::string Reassign(const std::string& booking_id, const std::string& user_column) const {
    // A fresh UUID matches no stored user. The update goes through because the bookings table does
    // not tie its user columns to the users' tables by a foreign key.
    const std::string gone = NewUuid();
    Sql(pg_, "UPDATE " + schema_ + ".bookings SET " + user_column + " = '" + gone + "' WHERE booking_id::text = '" +
                 booking_id + "'");
    return gone;
  }
  // A set makes the comparison independent of the order in which a listing returns its bookings.
  std::set<std::string> Ids(const std::vector<internal::Booking>& bookings) const {
    std::set<std::string> ids;
    for (const auto& b : bookings) ids.insert(b.ID);
    return ids;
  }

  // A new fixture object is built for each test, so the server's request count starts from zero
  // every time.
  FakeRoutingServer routing_;
  // Holds a value only if the variable was set when the test began.
  std::optional<std::string> saved_;
  internal::Passenger passenger_;
  internal::Driver driver_;
};

TEST_P(Bookings, AreStoredWithMeasuredDistanceAndDurationAndReadBackWithTheirUsers) {
  const auto request = Request();
  ASSERT_TRUE(storage_->CreateBooking(request));
  // Creation asks for the route exactly once; a second request would mean that distance or a retry
  // also goes to the server.
  EXPECT_EQ(routing_.RequestCount(), 1u);
  // Compared digit for digit here and as an exact double further down, so the measured distance
  // must pass through the column without rounding.
  EXPECT_EQ(Column("distance", request.ID), "1.9089604602350032");
  EXPECT_EQ(Column("duration", request.ID), "754");
  EXPECT_EQ(Column("operator", request.ID), "operator.example");

  auto booking = storage_->GetBooking(request.ID);
  ASSERT_TRUE(booking) << booking.error().message();
  EXPECT_EQ(booking->ID, request.ID);
  EXPECT_EQ(booking->Status, "WAITING_CONFIRMATION");
  EXPECT_EQ(booking->Pickup_date, 1704101400);
  EXPECT_EQ(booking->Duration, 754);
  EXPECT_EQ(booking->Distance, 1.9089604602350032);
  EXPECT_TRUE(booking->Details.empty());
  // A booking's users come back without their gender, so it is blanked in copies of the stored
  // users; the equality below then covers the rest of the User in one go.
  internal::User passenger = passenger_.User, driver = driver_.User;
  passenger.Gender = driver.Gender = "";
  EXPECT_EQ(booking->Passenger, passenger);
  EXPECT_EQ(booking->Driver, driver);
  // Addresses are held by pointer. These are ASSERTs because the lines below dereference them and
  // a null would crash the whole test program.
  ASSERT_NE(booking->PassengerPickupAddress, nullptr);
  ASSERT_NE(booking->PassengerDropAddress, nullptr);
  EXPECT_EQ(booking->PassengerPickupAddress->positions, request.Departure_address->positions);
  EXPECT_EQ(booking->PassengerDropAddress->Address(), "Fourvière");
  // A creation and a read that succeed log nothing, which is what lets other tests expect an exact
  // list of messages after a failure.
  EXPECT_TRUE(logs_->Lines().empty());
}

TEST_P(Bookings, RoutingFailureStoresNoDurationAndSamePointNoDistance) {
  // The server accepts the request but drops the connection. A missing route does not block the
  // booking: it is stored with duration 0.
  routing_.SetMode(FakeRoutingServer::Mode::kClose);
  auto request = Request();
  // The destination has the departure's position under another name, so the distance comes out as
  // 0 from the coordinates alone.
  request.Destination_address = internal::NewPoint(45.75, 4.85, "the same place");
  ASSERT_TRUE(storage_->CreateBooking(request));
  EXPECT_EQ(Column("duration || ' ' || distance", request.ID), "0 0");

  UseRoutingServer("");
  // The first booking is already stored under the old ID, and sending it again would fail as a
  // duplicate key.
  request.ID = NewUuid();
  ASSERT_TRUE(storage_->CreateBooking(request));
  EXPECT_EQ(Column("duration", request.ID), "0");
  // The server that closed the connection is one line; no server configured asks none.
  const auto lines = logs_->Lines();
  // Two creations without a route leave one line between them. The size is asserted first because
  // lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(std::string(lines[0]).find("The routing server could not be asked for a duration"), std::string::npos)
      << lines[0];
}

// One way of spoiling a valid request, with what the caller is told and what is logged. The two
// differ for malformed IDs: the caller gets the UUID parser's text, while the log message says
// which ID was wrong.
struct BookingRefusal {
  const char* name;
  std::function<void(internal::BookingRequest&)> change;
  std::string error;  // exact, or the start when `prefix`
  // A view, not a copy: it must refer to text that outlives the table, as the fixed message
  // constants do.
  std::string_view log_message;
  bool prefix = false;
};

TEST_P(Bookings, EveryRefusalHasItsTextAndWritesNothing) {
  // Each entry changes a fresh valid request, so a refusal can come from nothing but that change.
  // The two cases with non-finite coordinates are held to the start of the message; the others
  // must match it exactly.
  const BookingRefusal cases[] = {
      {"BothIdsBad",
       [](auto& b) {
         // The two bad IDs differ in length so that the error tells which was checked first: "abc"
         // gives length 3, so the driver is validated before the passenger, whose "abcdef" would
         // give 6.
         b.Driver_id = "abc";
         b.Passenger_id = "abcdef";
       },
       "invalid UUID length: 3", kCreateBookingInvalidDriver},
      {"PassengerIdBad", [](auto& b) { b.Passenger_id = "abcdef"; }, "invalid UUID length: 6",
       kCreateBookingInvalidPassenger},
      {"BookingIdBad", [](auto& b) { b.ID = "x"; }, "invalid UUID length: 1", kCreateBookingInvalidBooking},
      {"EmptyOperator", [](auto& b) { b.Operator = ""; }, std::string(kCreateBookingEmptyOperator),
       kCreateBookingEmptyOperator},
      {"DepartureNotFinite",
       [](auto& b) { b.Departure_address = internal::NewPoint(std::numeric_limits<double>::quiet_NaN(), 1, ""); },
       std::string(kCreateBookingDeparture), kCreateBookingDeparture, true},
      {"DestinationNotFinite",
       [](auto& b) { b.Destination_address = internal::NewPoint(1, std::numeric_limits<double>::infinity(), ""); },
       std::string(kCreateBookingDestination), kCreateBookingDestination, true},
      {"PickupZero", [](auto& b) { b.Pickup_date = 0; }, std::string(kCreateBookingEmptyPickup),
       kCreateBookingEmptyPickup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request();
    c.change(request);
    // Without this, messages of the previous case would break the exact comparison with a single
    // message below.
    logs_->Clear();
    auto r = storage_->CreateBooking(request);
    ASSERT_FALSE(r);
    if (c.prefix) EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    else EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(logs_->Messages(), std::vector<std::string>{std::string(c.log_message)});
    // Looks for the ID as the case left it, so for BookingIdBad it checks that no row was stored
    // under "x".
    EXPECT_EQ(Count("bookings", "booking_id", request.ID), 0);
  }
  // Shows that validation comes before routing: none of the refused requests reached the server.
  // The check has to stand before the creation below, which is valid and does ask for a route.
  EXPECT_EQ(routing_.RequestCount(), 0u);
  // A negative pickup date is a date like any other.
  auto request = Request();
  // Zero alone is taken as an empty pickup date, so -1 must be accepted.
  request.Pickup_date = -1;
  EXPECT_TRUE(storage_->CreateBooking(request));
}

TEST_P(Bookings, RepeatedIdIsADuplicateKey) {
  const auto request = Request();
  ASSERT_TRUE(storage_->CreateBooking(request));
  // Nothing looks the ID up for the caller beforehand as far as the answer goes: the refusal is
  // reported as a failed insert, carrying PostgreSQL's own "duplicate key" text, and it is also
  // mapped to a code callers can test.
  auto again = storage_->CreateBooking(request);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with(kCreateBookingInsertFailed)) << again.error().message();
  EXPECT_EQ(again.error().code(), ErrorCode::kAlreadyExists) << again.error().message();
  EXPECT_TRUE(again.error().Contains("duplicate key")) << again.error().message();
  // The first creation succeeded silently, so the one message belongs to the second.
  EXPECT_EQ(logs_->Messages(), std::vector<std::string>{std::string(kCreateBookingInsertFailed)});
  // The failed repeat leaves the first row in place.
  EXPECT_EQ(Count("bookings", "booking_id", request.ID), 1);
}

TEST_P(Bookings, MissingBookingsAndUsersAreNotFound) {
  const std::string missing = NewUuid();
  auto none = storage_->GetBooking(missing);
  ASSERT_FALSE(none);
  // Messages are built by prefixing: the text of the failed step, then the text of its cause. Here
  // the cause is that the query returned no row.
  EXPECT_EQ(none.error().message(), std::string(kGetBookingFailed) + kNoRowsText);
  EXPECT_EQ(none.error().code(), ErrorCode::kNotFound);

  // Bookings whose users have gone since they were made.
  auto no_passenger = Request();
  ASSERT_TRUE(storage_->CreateBooking(no_passenger));
  // The booking is created with a real passenger and changed afterwards, because creation itself
  // refuses a missing user.
  no_passenger.Passenger_id = Reassign(no_passenger.ID, "passenger_id");
  logs_->Clear();
  auto read = storage_->GetBooking(no_passenger.ID);
  ASSERT_FALSE(read);
  // Three levels deep: the booking read, then the passenger lookup inside it, then the empty
  // result. Callers see the whole chain in that order.
  EXPECT_EQ(read.error().message(),
            std::string(kGetBookingPassenger) + std::string(kGetPassengerQueryFailed) + kNoRowsText);
  // The log runs the other way round from the message: the lookup that failed is logged first,
  // then the booking read that it made fail.
  EXPECT_EQ(logs_->Messages(),
            (std::vector<std::string>{std::string(kGetPassengerQueryFailed), std::string(kGetBookingPassenger)}));

  auto no_driver = Request();
  ASSERT_TRUE(storage_->CreateBooking(no_driver));
  Reassign(no_driver.ID, "driver_id");
  read = storage_->GetBooking(no_driver.ID);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with(kGetBookingDriver));
  // The driver's chain is checked at both ends only; the code below is what callers are meant to
  // branch on.
  EXPECT_TRUE(read.error().message().ends_with(kNoRows));
  EXPECT_EQ(read.error().code(), ErrorCode::kNotFound) << "a missing user keeps its code through the booking";

  // Status updates are refused for both, and for a booking that does not exist.
  for (const auto& id : {no_passenger.ID, no_driver.ID, missing}) {
    // The read supplies the expected error, so an update must fail with exactly what GetBooking
    // answers for the same ID, whichever of the three reasons applies.
    auto expected = storage_->GetBooking(id);
    auto updated = storage_->UpdateBookingStatus(id, "CONFIRMED");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), expected.error());
  }
  // This row does exist, so the refusal has to come before the write, not merely from an update
  // that matched nothing.
  EXPECT_EQ(Column("booking_status", no_passenger.ID), "WAITING_CONFIRMATION");
  // An update of an unknown ID must not insert a row for it.
  EXPECT_EQ(Count("bookings", "booking_id", missing), 0);
}

TEST_P(Bookings, CreationWithAMissingUserOrRefusedByItsGuardWritesNothing) {
  const internal::Passenger stored_passenger = passenger_;
  // An empty `guard` stands for no extra condition. An empty `error` means that just the code is
  // compared, as for the missing users.
  struct Case {
    const char* name;
    std::string passenger_id, driver_id;
    storage::BookingGuard guard;
    std::string error;
    ErrorCode code;
  } cases[] = {
      {"no passenger", NewUuid(), driver_.User.ID, {}, "", ErrorCode::kNotFound},
      {"no driver", passenger_.User.ID, NewUuid(), {}, "", ErrorCode::kNotFound},
      {"guard refuses", passenger_.User.ID, driver_.User.ID,
       [&](const internal::Passenger& p, const internal::Driver& d) -> Result<void> {
         // The guard sees the users as stored.
         EXPECT_EQ(p.User.Alias, stored_passenger.User.Alias);
         EXPECT_EQ(d.Car, driver_.Car);
         // The guard's error reaches the caller unchanged: same text, no prefix, same code. That
         // sets it apart from lookup failures, which are wrapped in the storage's own texts.
         return Fail(Error::NotAllowed("refused"));
       },
       "refused", ErrorCode::kNotAllowed},
  };
  for (const auto& c : cases) {
    auto request = Request();
    request.Passenger_id = c.passenger_id;
    request.Driver_id = c.driver_id;
    // The guard is asked with users already loaded, so a missing user is reported as not found and
    // a guard has no half-filled user to deal with.
    auto created = storage_->CreateBooking(request, c.guard);
    ASSERT_FALSE(created) << c.name;
    EXPECT_EQ(created.error().code(), c.code) << c.name << ": " << created.error().message();
    if (!c.error.empty()) {
      EXPECT_EQ(created.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(Count("bookings", "booking_id", request.ID), 0) << c.name;
  }
  // The connections that rolled back serve the next creation as any other.
  auto request = Request();
  auto created = storage_->CreateBooking(request);
  ASSERT_TRUE(created) << created.error().message();
  // Creation returns the booking as stored, with both users filled in and the routed 754 in place
  // of the request's 99, so a caller needs no second read.
  EXPECT_EQ(created->Passenger.User.ID, passenger_.User.ID);
  EXPECT_EQ(created->Driver.User.ID, driver_.User.ID);
  EXPECT_EQ(created->Duration, 754);
  EXPECT_EQ(Count("bookings", "booking_id", request.ID), 1);
}

TEST_P(Bookings, ABookingOutOfSightIsAnsweredAsAMissingOne) {
  const auto request = Request();
  ASSERT_TRUE(storage_->CreateBooking(request));
  const std::string missing = NewUuid();
  // Refuses whatever it is shown, so the stored booking is hidden from a caller who asks for it by
  // its right ID.
  const storage::BookingFilter hidden = [](const internal::Booking&) { return false; };
  logs_->Clear();
  auto unseen = storage_->GetBooking(request.ID, hidden);
  auto absent = storage_->GetBooking(missing);
  ASSERT_FALSE(unseen);
  ASSERT_FALSE(absent);
  // The whole error is compared, not just its code, since a difference in text would reveal that
  // the hidden booking exists.
  EXPECT_EQ(unseen.error(), absent.error());
  const auto lines = logs_->Messages();
  // One message per read, and the same one: the log does not tell a hidden booking from a missing
  // one either.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);

  // The filter guards writes as well. It is applied before the update, so the status checked below
  // is still the original.
  auto refused = storage_->UpdateBookingStatus(request.ID, "CANCELLED", hidden);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), absent.error());
  EXPECT_EQ(Column("booking_status", request.ID), "WAITING_CONFIRMATION");

  // The filter is asked with the booking and both users as stored.
  auto seen = storage_->GetBooking(request.ID, [&](const internal::Booking& b) {
    return b.Operator == request.Operator && b.Passenger.Operator == passenger_.User.Operator &&
           b.Driver.Operator == driver_.User.Operator;
  });
  EXPECT_TRUE(seen) << seen.error().message();
}

TEST_P(Bookings, StatusTakesAnyTextButNeedsAUuid) {
  const auto request = Request();
  ASSERT_TRUE(storage_->CreateBooking(request));
  // The storage keeps no list of permitted statuses; deciding which ones make sense is left to its
  // callers.
  ASSERT_TRUE(storage_->UpdateBookingStatus(request.ID, "NOT_A_KNOWN_STATUS"));
  auto read = storage_->GetBooking(request.ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Status, "NOT_A_KNOWN_STATUS");

  logs_->Clear();
  // A malformed ID is refused by its form, with the parser's length text, and so gets a different
  // answer from a well-formed ID that is not stored.
  auto bad = storage_->UpdateBookingStatus("abc", "CONFIRMED");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid UUID length: 3");
  EXPECT_EQ(logs_->Messages(), std::vector<std::string>{std::string(kUpdateStatusInvalidId)});
  // The caller's error text is also attached to the log message, so the log alone explains the
  // refusal.
  EXPECT_EQ(logs_->ErrorOf(kUpdateStatusInvalidId), "invalid UUID length: 3");
}

TEST_P(Bookings, ListingsLeaveOutBookingsThatCannotBeFilled) {
  // Collects the two complete bookings. Each of the others created below differs in one way that
  // must keep it out: a missing driver, another status, or an unreadable address.
  std::set<std::string> expected;
  for (int i = 0; i < 2; ++i) {
    auto b = Request("CONFIRMED");
    ASSERT_TRUE(storage_->CreateBooking(b));
    expected.insert(b.ID);
  }
  auto orphan = Request("CONFIRMED");
  ASSERT_TRUE(storage_->CreateBooking(orphan));
  Reassign(orphan.ID, "driver_id");
  auto other_status = Request("CANCELLED");
  ASSERT_TRUE(storage_->CreateBooking(other_status));
  // A stored address that is no GeoJSON Feature.
  auto broken = Request("CONFIRMED");
  ASSERT_TRUE(storage_->CreateBooking(broken));
  // The value is a JSON string, valid enough for the column to accept, so the failure arises when
  // the storage turns it into an address.
  Sql(pg_,
      "UPDATE " + schema_ + ".bookings SET destination_address = '\"nowhere\"' WHERE booking_id = '" + broken.ID + "'");

  // A booking that cannot be filled is dropped and the listing still succeeds, so one damaged row
  // does not cost a user the rest.
  auto listed = storage_->FilterUserBookingsByStatus("passenger", "CONFIRMED", passenger_.User.ID);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(Ids(*listed), expected);
  for (const auto& b : *listed) {
    EXPECT_EQ(b.Driver.LastName, driver_.User.LastName);
    EXPECT_EQ(b.Passenger.Alias, passenger_.User.Alias);
    ASSERT_NE(b.PassengerDropAddress, nullptr);
    EXPECT_EQ(b.Duration, 754);
  }
  // The same filter from the driver's side: the CANCELLED booking missing above was left out for
  // its status, not because it was unreadable.
  auto by_driver = storage_->FilterUserBookingsByStatus("driver", "CANCELLED", driver_.User.ID);
  ASSERT_TRUE(by_driver);
  EXPECT_EQ(Ids(*by_driver), std::set<std::string>{other_status.ID});

  // Asked for by ID, the damaged booking is an error instead of a silent omission.
  auto read = storage_->GetBooking(broken.ID);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with(kGetBookingDestination));

  // No match is a success with an empty list, unlike a single read, where no row is an error.
  auto none = storage_->FilterUserBookingsByStatus("passenger", "FINISHED", passenger_.User.ID);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  logs_->Clear();
  // The type has to be exactly "passenger" or "driver": a capital or a plural is refused, not
  // corrected.
  for (const char* type : {"Driver", "passengers", ""}) {
    auto refused = storage_->FilterUserBookingsByStatus(type, "CONFIRMED", passenger_.User.ID);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kInvalidUserType);
  }
  // An invalid type goes back to the caller without being logged.
  EXPECT_TRUE(logs_->Lines().empty());
}

TEST_P(Bookings, LongListingIsFilledCompletelyThroughASmallPool) {
  // A second storage on the fixture's schema, so it finds the users already stored there. The
  // extra text is added to its configuration.
  auto small = OpenStorage(pg_, schema_, "      max_connections: 2\n");
  ASSERT_NE(small, nullptr);
  // Confirms that the setting was taken up; with a larger pool the test would pass without proving
  // its point.
  EXPECT_EQ(small->MaxConnections(), 2u);
  std::set<std::string> expected;
  // 40 bookings against 2 connections: a listing that needed a connection per booking, or held one
  // while waiting for another, would fail or stall here.
  for (int i = 0; i < 40; ++i) {
    auto b = Request("FINISHED");
    ASSERT_TRUE(small->CreateBooking(b));
    expected.insert(b.ID);
  }
  auto listed = small->FilterUserBookingsByStatus("driver", "FINISHED", driver_.User.ID);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(Ids(*listed), expected);
}

// Runs each TEST_P above once per layout, so the expectations have to hold for both.
INSTANTIATE_TEST_SUITE_P(Layouts, Bookings, ::testing::Values(Layout::kShipped, Layout::kVariant), LayoutParamName);

// The lookups fail in the database itself (their table is gone): the whole listing fails with
// that error instead of coming back shorter.
TEST(BookingListing, DatabaseFailureFailsTheWholeListing) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  auto storage = OpenStorage(pg, scratch.name());
  ASSERT_NE(storage, nullptr);
  // Creation needs no route here, so the variable is set just around it and removed before the
  // listing, which does not use it.
  setenv(kBaseUrlVariable, "", 1);
  auto passenger = SamplePassenger();
  auto driver = SampleDriver();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(storage->CreateBooking(SampleBooking(passenger, driver, "CONFIRMED")));
  unsetenv(kBaseUrlVariable);
  // A baseline: all 5 are listed while the table exists, so the failure below can be put down to
  // the dropped table.
  auto listed = storage->FilterUserBookingsByStatus("driver", "CONFIRMED", driver.User.ID);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 5u);

  Sql(pg, "DROP TABLE " + scratch.name() + ".passengers");
  // Started after the successful listing, so it captures the failing one alone.
  LogCapture logs;
  // The driver's bookings are still there, but filling them needs their passengers. A missing row
  // would drop a booking; a failed query must not, or an outage would look like a short list.
  listed = storage->FilterUserBookingsByStatus("driver", "CONFIRMED", driver.User.ID);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message().starts_with(kGetPassengerQueryFailed)) << listed.error().message();
  EXPECT_TRUE(listed.error().Contains("does not exist")) << listed.error().message();
  EXPECT_TRUE(logs.ErrorOf(kGetPassengerQueryFailed).has_value());
}

// An operator's listing holds the bookings it made and those of its passengers and drivers, and the
// statement reads no other: a listing of another operator's large driver is as cheap as an empty
// one and takes no large listing's turn. Where the ID columns cannot be compared (uuid users beside
// text bookings), the same answers come from reading the listing whole.
TEST(BookingListing, AnOperatorsListingReadsOnlyWhatItMaySee) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  for (bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "uuid users beside text bookings" : "shipped layout");
    ScratchSchema scratch(pg, Layout::kShipped);
    if (mixed) {
      // The bookings keep text IDs while the users get uuid ones, and PostgreSQL has no equality
      // operator between the two types. The tables are altered while still empty and before the
      // storage is opened on them.
      Sql(pg, "ALTER TABLE " + scratch.name() +
                  ".passengers ALTER COLUMN passenger_id TYPE uuid USING passenger_id::uuid;"
                  "ALTER TABLE " +
                  scratch.name() + ".drivers ALTER COLUMN driver_id TYPE uuid USING driver_id::uuid");
    }
    auto storage = OpenStorage(pg, scratch.name());
    ASSERT_NE(storage, nullptr);
    // The bookings below share one driver, so what each operator sees of that driver's listing
    // depends on who made the booking and whose passenger it carries.
    auto victims = SamplePassenger();
    victims.User.Operator = "victim.example";
    auto theirs = SamplePassenger();
    theirs.User.Operator = "passengers.example";
    auto driver = SampleDriver();
    driver.User.Operator = "victim.example";
    for (const auto* p : {&victims, &theirs}) ASSERT_TRUE(storage->CreatePassenger(*p));
    ASSERT_TRUE(storage->CreateDriver(driver));
    // Safely over the size at which a listing counts as large.
    const size_t many = PostgresqlStorage::kLargeListing + 20;
    auto insert = [&](const std::string& id, const std::string& passenger, const std::string& op, size_t count) {
      InsertBookings(pg, scratch.name(), passenger, driver.User.ID, op, count, id);
    };
    insert("", victims.User.ID, "victim.example", many);
    // These two bookings each differ from the bulk in one respect, the operator that made it or
    // the passenger. They get known IDs so that small listings can be compared exactly.
    const std::string made_by_attacker = NewUuid(), of_their_passenger = NewUuid();
    insert(made_by_attacker, victims.User.ID, "attacker.example", 1);
    insert(of_their_passenger, theirs.User.ID, "victim.example", 1);

    // `count` is checked for each case, `bookings` for the small ones, and `large` says whether
    // the listing should hold a turn.
    struct Case {
      std::string seen_by, user_type, user_id;
      std::set<std::string> bookings;  // when few
      size_t count;
      bool large;
    };
    // The last case adds up to many + 2: the driver belongs to that operator, so it sees the bulk
    // and both single bookings, including the one another operator made. An operator with no tie
    // to the driver gets an empty list, not an error.
    const std::vector<Case> cases = {
        {"attacker.example", "driver", driver.User.ID, {made_by_attacker}, 1, false},
        {"attacker.example", "passenger", victims.User.ID, {made_by_attacker}, 1, false},
        {"passengers.example", "driver", driver.User.ID, {of_their_passenger}, 1, false},
        {"nobody.example", "driver", driver.User.ID, {}, 0, false},
        {"victim.example", "driver", driver.User.ID, {}, many + 2, true},
    };
    for (const Case& c : cases) {
      // `listed` lives for one pass of the loop, so a turn it holds is given back before the next
      // case.
      auto listed = storage->FilterVisibleBookingsHeld(c.user_type, "CONFIRMED", c.user_id, c.seen_by);
      ASSERT_TRUE(listed) << c.seen_by << ": " << listed.error().message();
      EXPECT_EQ(listed->bookings.size(), c.count) << c.seen_by << " " << c.user_type;
      // In the mixed layout the rows are read first and sorted out afterwards, so a small answer
      // may still have needed a turn; the turn is therefore checked in the shipped layout alone.
      if (!mixed) {
        EXPECT_EQ(listed->turn != nullptr, c.large) << c.seen_by << " " << c.user_type;
      }
      // The bulk's IDs were generated in the database and are not known here.
      if (c.large) continue;
      std::set<std::string> ids;
      for (const auto& b : listed->bookings) ids.insert(b.ID);
      EXPECT_EQ(ids, c.bookings) << c.seen_by << " " << c.user_type;
    }
    auto refused = storage->FilterVisibleBookingsHeld("Driver", "CONFIRMED", driver.User.ID, "victim.example");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kInvalidUserType);
  }
}

// A booking is read with its users in one statement where the ID columns can be compared, and in
// three where they cannot (uuid users beside text bookings); both give the same answers and errors.
TEST(BookingRead, SameAnswersWhetherTheUsersAreJoinedOrReadApart) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  // What one layout answered, kept as plain values so that the two layouts can be compared after
  // both have run.
  struct Read {
    std::string found_driver_last_name, found_car_brand, no_passenger, no_driver;
    std::vector<std::string> no_passenger_logs;
  };
  // Uses EXPECT throughout, because ASSERT returns without a value and would not compile in a
  // lambda that returns a Read. That is why failures are followed by explicit checks before values
  // are used.
  auto read_in = [&](bool mixed) {
    ScratchSchema scratch(pg, Layout::kShipped);
    if (mixed) {
      Sql(pg, "ALTER TABLE " + scratch.name() +
                  ".passengers ALTER COLUMN passenger_id TYPE uuid USING passenger_id::uuid;"
                  "ALTER TABLE " +
                  scratch.name() + ".drivers ALTER COLUMN driver_id TYPE uuid USING driver_id::uuid");
    }
    auto storage = OpenStorage(pg, scratch.name());
    EXPECT_NE(storage, nullptr);
    Read out;
    if (!storage) return out;
    setenv(kBaseUrlVariable, "", 1);
    const auto passenger = SamplePassenger();
    const auto driver = SampleDriver();
    EXPECT_TRUE(storage->CreatePassenger(passenger));
    EXPECT_TRUE(storage->CreateDriver(driver));
    // Each of the other two bookings is named after the user it keeps: lone_passenger loses its
    // driver below, lone_driver its passenger.
    const auto booking = SampleBooking(passenger, driver);
    const auto lone_passenger = SampleBooking(passenger, driver);
    const auto lone_driver = SampleBooking(passenger, driver);
    for (const auto* b : {&booking, &lone_passenger, &lone_driver}) EXPECT_TRUE(storage->CreateBooking(*b));
    unsetenv(kBaseUrlVariable);
    // Their other user is gone.
    Sql(pg, "UPDATE " + scratch.name() + ".bookings SET driver_id = '" + NewUuid() + "' WHERE booking_id = '" +
                lone_passenger.ID + "'");
    Sql(pg, "UPDATE " + scratch.name() + ".bookings SET passenger_id = '" + NewUuid() + "' WHERE booking_id = '" +
                lone_driver.ID + "'");

    // The car belongs to the driver, so this read also covers the driver's extra columns in both
    // ways of fetching.
    auto found = storage->GetBookingWithCar(booking.ID);
    EXPECT_TRUE(found) << found.error().message();
    if (found) {
      EXPECT_EQ(found->booking.Passenger.Alias, passenger.User.Alias);
      out.found_driver_last_name = found->booking.Driver.LastName;
      out.found_car_brand = found->car.Brand;
    }
    LogCapture logs;
    auto no_passenger = storage->GetBooking(lone_driver.ID);
    // Taken before the second read, so it holds the messages of the missing passenger alone.
    out.no_passenger_logs = logs.Messages();
    auto no_driver = storage->GetBooking(lone_passenger.ID);
    EXPECT_FALSE(no_passenger);
    EXPECT_FALSE(no_driver);
    if (!no_passenger) out.no_passenger = no_passenger.error().message();
    if (!no_driver) out.no_driver = no_driver.error().message();
    return out;
  };
  // The joined answers are checked against fixed values first, then the others against them;
  // otherwise two equally wrong results would pass.
  const Read joined = read_in(false);
  const Read apart = read_in(true);
  EXPECT_EQ(joined.found_driver_last_name, "Durand");
  EXPECT_EQ(joined.found_car_brand, "Renault");
  EXPECT_EQ(std::string(kGetBookingPassenger) + std::string(kGetPassengerQueryFailed) + kNoRowsText,
            joined.no_passenger);
  EXPECT_EQ(std::string(kGetBookingDriver) + std::string(kGetDriverQueryFailed) + kNoRowsText, joined.no_driver);
  // Even when one statement fetches everything, the log must show the same two steps as separate
  // lookups would.
  EXPECT_EQ(joined.no_passenger_logs,
            (std::vector<std::string>{std::string(kGetPassengerQueryFailed), std::string(kGetBookingPassenger)}));
  EXPECT_EQ(apart.found_driver_last_name, joined.found_driver_last_name);
  EXPECT_EQ(apart.found_car_brand, joined.found_car_brand);
  EXPECT_EQ(apart.no_passenger, joined.no_passenger);
  EXPECT_EQ(apart.no_driver, joined.no_driver);
  EXPECT_EQ(apart.no_passenger_logs, joined.no_passenger_logs);
}

// Counts the statements that read the users' tables: each table is put behind a view whose one-time
// filter takes a number from a sequence of its own once per statement.
class CountedUserReads {
 public:
  // Statements run before construction are not counted, so it is made once the setup has written
  // its rows.
  CountedUserReads(const kindrel::testing::PgSettings& pg, const std::string& schema) : pg_(pg), schema_(schema) {
    for (const char* table : {"passengers", "drivers"}) {
      const std::string t = schema_ + "." + table;
      // The rename comes first to free the table's name for the view, so the storage's statements
      // reach the view unchanged. The subquery refers to no row, so PostgreSQL evaluates it once
      // per statement. The sequence starts at 1, so the condition holds and no row is filtered
      // out.
      Sql(pg_, "ALTER TABLE " + t + " RENAME TO " + table + "_rows; CREATE SEQUENCE " + t + "_reads; CREATE VIEW " + t +
                   " AS SELECT * FROM " + t + "_rows WHERE (SELECT nextval('" + t + "_reads')) > 0");
    }
  }
  int Of(const std::string& table) const {
    // A fresh sequence already shows last_value 1, with is_called false, so reading last_value
    // alone would report one statement too many. After the first nextval it is still 1, but
    // is_called is true and the result is 1.
    return std::stoi(
        Sql(pg_, "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + schema_ + "." + table + "_reads"));
  }

 private:
  kindrel::testing::PgSettings pg_;
  std::string schema_;
};

// A listing of many bookings reads its users in a few statements, however many bookings it has:
// each distinct user once, by batches of IDs; the same for the cars of the listed bookings' drivers.
TEST(BookingListing, UsersAreReadInBatchesRatherThanPerBooking) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  auto storage = OpenStorage(pg, scratch.name(), "      max_large_listings: 1\n");
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->MaxLargeListings(), 1u);
  const auto passenger = SamplePassenger();
  const auto driver = SampleDriver();
  auto other_driver = SampleDriver();
  // The drivers share a last name, so the car is what tells them apart in the check on cars.
  other_driver.Car = {"C3", "Citroen"};
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  ASSERT_TRUE(storage->CreateDriver(other_driver));
  // More bookings than a large listing has, so the listing also waits for (and takes) its turn.
  const size_t many = PostgresqlStorage::kLargeListing + 200;
  const std::string point =
      "'{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[45.19,5.72]},"
      "\"properties\":{\"name\":\"Grenoble\"}}'";
  // Every third booking goes to other_driver: i = 1 and 2 to the first, 3 to the other. The
  // listing thus has many rows but just two distinct drivers and one passenger.
  Sql(pg,
      "INSERT INTO " + scratch.name() +
          ".bookings (booking_id, passenger_id, driver_id, operator, booking_status, "
          "departure_address, destination_address, pickup_date, duration, distance) SELECT gen_random_uuid()::text, '" +
          passenger.User.ID + "', CASE WHEN i % 3 = 0 THEN '" + other_driver.User.ID + "' ELSE '" + driver.User.ID +
          "' END, 'operator.example', 'CONFIRMED', " + point + ", " + point + ", 1700301600, 600, 12.5 " +
          "FROM generate_series(1, " + std::to_string(many) + ") AS i");
  // One booking whose driver does not exist: left out, after a read of that driver alone.
  auto orphan = SampleBooking(passenger, driver, "CONFIRMED");
  setenv(kBaseUrlVariable, "", 1);
  // Stored with an existing driver, since creation would refuse a missing one, and pointed at an
  // unknown driver afterwards.
  ASSERT_TRUE(storage->CreateBooking(orphan));
  unsetenv(kBaseUrlVariable);
  orphan.Driver_id = NewUuid();
  Sql(pg, "UPDATE " + scratch.name() + ".bookings SET driver_id = '" + orphan.Driver_id + "' WHERE booking_id = '" +
              orphan.ID + "'");

  // Put in place after the users and bookings are written, so both counts begin at zero.
  CountedUserReads reads(pg, scratch.name());
  auto listed = storage->FilterUserBookingsByStatus("passenger", "CONFIRMED", passenger.User.ID);
  ASSERT_TRUE(listed) << listed.error().message();
  // `many`, not many + 1: the booking with the unknown driver is missing from the list.
  ASSERT_EQ(listed->size(), many);
  // One passenger is shared by the whole listing, so one statement is enough. The drivers take
  // two: the batch, then the one ID the batch did not find.
  EXPECT_EQ(reads.Of("passengers"), 1);
  EXPECT_EQ(reads.Of("drivers"), 2);
  std::vector<std::string> driver_ids;
  for (const auto& b : *listed) {
    EXPECT_EQ(b.Passenger.Alias, passenger.User.Alias);
    EXPECT_TRUE(b.Driver.ID == driver.User.ID || b.Driver.ID == other_driver.User.ID) << b.Driver.ID;
    EXPECT_EQ(b.Driver.LastName, driver.User.LastName);
    ASSERT_NE(b.PassengerPickupAddress, nullptr);
    EXPECT_EQ(b.PassengerPickupAddress->Address(), "Grenoble");
    driver_ids.push_back(b.Driver.ID);
  }
  // Added last, so that the one expected failure is at the end of the results.
  driver_ids.push_back(orphan.Driver_id);

  const auto cars = storage->GetDriverCars(driver_ids);
  // Two more than before, again a batch and the unknown driver, even though the list repeats the
  // two known IDs hundreds of times or more in total.
  EXPECT_EQ(reads.Of("drivers"), 4);
  // One result per ID given, in the same order and with repeats kept, so callers can match cars to
  // bookings by position.
  ASSERT_EQ(cars.size(), driver_ids.size());
  // Stops before the last entry, which is the expected failure. Writing i + 1 < size avoids the
  // wrap-around that size - 1 would give on an empty vector.
  for (size_t i = 0; i + 1 < cars.size(); ++i) {
    ASSERT_TRUE(cars[i]) << cars[i].error().message();
    EXPECT_EQ(cars[i]->Brand, driver_ids[i] == driver.User.ID ? "Renault" : "Citroen");
  }
  ASSERT_FALSE(cars.back());
  // A driver missing from a batch gives the same text as one read by itself.
  EXPECT_EQ(cars.back().error().message(), storage->GetDriver(orphan.Driver_id).error().message());
}

// A door's operator holds or waits for at most its share of the large listings' turns; past it, its
// next large listing is refused at once as busy, while its small ones, other operators' and callers
// without a door still get theirs. A turn given back can be taken again.
TEST(BookingListing, AnOperatorTakesOnlyItsShareOfTheLargeListingsTurns) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  // With a share of 0.5, these 4 turns allow one account 2 at a time.
  auto storage = OpenStorage(pg, scratch.name(), "      max_large_listings: 4\n");
  ASSERT_NE(storage, nullptr);
  const auto passenger = SamplePassenger();
  const auto driver = SampleDriver();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  const size_t many = PostgresqlStorage::kLargeListing + 1;
  InsertBookings(pg, scratch.name(), passenger.User.ID, driver.User.ID, "operator.example", many);
  const auto small_driver = SampleDriver();
  ASSERT_TRUE(storage->CreateDriver(small_driver));
  // Exactly kLargeListing bookings still count as small; one more, as for the first driver, makes
  // a listing large.
  InsertBookings(pg, scratch.name(), passenger.User.ID, small_driver.User.ID, "operator.example",
                 PostgresqlStorage::kLargeListing);

  // A listing of `lister` (the large one by default) as a door's caller of `account` would ask it,
  // or as a caller without a door.
  auto list = [&](const std::string* account, bool* refused = nullptr, const std::string& lister = "") {
    // Declared before the scope so that it is destroyed after it, since the scope is built on this
    // object.
    std::optional<postgresql::PoolCaller> caller;
    std::optional<postgresql::PoolCallerScope> scope;
    if (account != nullptr) {
      caller.emplace(postgresql::PoolCaller{.account = *account, .share = 0.5});
      scope.emplace(*caller);
    }
    auto listed = storage->FilterUserBookingsHeld("driver", "CONFIRMED", lister.empty() ? driver.User.ID : lister);
    if (refused != nullptr) *refused = caller && caller->refused;
    return listed;
  };
  const std::string attacker = "attacker.example", victim = "victim.example";
  // Keeping the listings here keeps their turns taken; letting them go would free the share and
  // the next request would succeed.
  std::vector<HeldListing> held;
  for (int i = 0; i < 2; ++i) {
    auto listed = list(&attacker);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->bookings.size(), many);
    ASSERT_NE(listed->turn, nullptr);
    held.push_back(std::move(*listed));
  }
  bool refused = false;
  // The account holds 2 of the 4 turns, its full share, so the third is refused although 2 turns
  // are free.
  auto past_share = list(&attacker, &refused);
  ASSERT_FALSE(past_share);
  EXPECT_TRUE(past_share.error().Is(ErrorCode::kUnavailable));
  EXPECT_EQ(past_share.error().message(), postgresql::kTooManyLargeListings);
  EXPECT_TRUE(refused);
  // A small listing needs no turn, so a used-up share does not stand in its way.
  auto small = list(&attacker, &refused, small_driver.User.ID);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_FALSE(refused);
  EXPECT_EQ(small->bookings.size(), PostgresqlStorage::kLargeListing);
  EXPECT_EQ(small->turn, nullptr);

  // Takes the third turn, since shares are counted per account. The call without a door below
  // takes the fourth, and both results stay alive to the end of the test.
  auto victims = list(&victim, &refused);
  ASSERT_TRUE(victims) << victims.error().message();
  EXPECT_FALSE(refused);
  EXPECT_EQ(victims->bookings.size(), many);
  auto without_door = list(nullptr);
  ASSERT_TRUE(without_door) << without_door.error().message();
  EXPECT_EQ(without_door->bookings.size(), many);

  // Frees one turn. The account then holds 1, under its share of 2, and one of the 4 turns is open
  // again.
  held.pop_back();
  auto again = list(&attacker, &refused);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(refused);
  EXPECT_EQ(again->bookings.size(), many);
}

// A large listing takes the memory its answer needs from the door's budget before it is built, and
// is refused as busy, having built nothing, when the budget has not so much left.
TEST(BookingListing, ALargeListingTakesItsAnswersMemoryBeforeItIsBuilt) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  auto storage = OpenStorage(pg, scratch.name());
  ASSERT_NE(storage, nullptr);
  const auto passenger = SamplePassenger();
  const auto driver = SampleDriver();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  const size_t many = PostgresqlStorage::kLargeListing + 1;
  InsertBookings(pg, scratch.name(), passenger.User.ID, driver.User.ID, "operator.example", many);
  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "room left" : "no room left");
    // Adds up what the storage asks for, whether or not it is granted.
    size_t asked = 0;
    // The callback stands in for the door's budget: it grants or refuses each request according to
    // `room`. It captures locals by reference, so the caller must not outlive this pass.
    postgresql::PoolCaller caller{.account = "operator.example", .take_answer_bytes = [&](size_t bytes) {
                                    asked += bytes;
                                    return room;
                                  }};
    postgresql::PoolCallerScope scope(caller);
    auto listed = storage->FilterUserBookingsHeld("driver", "CONFIRMED", driver.User.ID);
    // The rows' text alone is more than the addresses' per booking.
    EXPECT_GT(asked, many * 2 * kPointLiteral.size());
    // The caller is marked as refused exactly when the budget said no, so a lack of memory is
    // flagged in the same way as a lack of turns.
    EXPECT_EQ(caller.refused, !room);
    if (room) {
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(listed->bookings.size(), many);
      // What was granted is recorded on the caller in full; after a refusal it stays at 0, so
      // there is nothing to give back.
      EXPECT_EQ(caller.answer_bytes, asked);
    } else {
      ASSERT_FALSE(listed);
      EXPECT_TRUE(listed.error().Is(ErrorCode::kUnavailable));
      EXPECT_EQ(listed.error().message(), postgresql::kNoRoomForListing);
      EXPECT_EQ(caller.answer_bytes, 0u);
    }
  }
  // A small listing takes nothing ahead.
  size_t asked = 0;
  // This budget would grant the request, so a sum of zero means that it was not asked.
  postgresql::PoolCaller caller{.take_answer_bytes = [&](size_t bytes) {
    asked += bytes;
    return true;
  }};
  postgresql::PoolCallerScope scope(caller);
  // A new UUID belongs to no booking, which makes this the smallest listing there is: empty and
  // still a success.
  auto none = storage->FilterUserBookingsHeld("passenger", "CONFIRMED", NewUuid());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(asked, 0u);
}

}  // namespace
}  // namespace kindrel::storage::testing
