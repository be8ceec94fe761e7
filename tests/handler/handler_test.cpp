/*
 * Tests the handler against PostgreSQL and a fake routing server: which operator is stamped on
 * records, who may make or change a booking, what a refusal leaves behind, and the bounds on
 * searches and publications. The New... functions build valid records, and a test alters the one
 * field it is about. The fixture gives every test a fresh schema and a handler over it, and most
 * results are checked twice, in the handler's answer and by direct SQL through Column. The tests
 * without the fixture build a handler with no storage, so they cover only work that is done before
 * or without it.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "fixtures/service_settings.hpp"
#include "handler/booking_status_rights.hpp"
#include "handler/handler.hpp"
#include "internal/feature.hpp"
#include "internal/records.hpp"
#include "routing-service/routing/routing.hpp"
#include "storage/storage.hpp"

namespace kindrel::handler {
namespace {

using internal::BookingRequest;
using internal::Driver;
using internal::Passenger;
using testing::FakeRoutingServer;

// The operator expected on whatever is stored by a call that names no caller, as most calls here
// do.
constexpr const char* kGrpcOperator = "internal-grpc";
// The storage computes each booking's duration with the routing server named by this variable.
constexpr const char* kRoutingUrlVariable = "ROUTING_VALHALLA_BASE_URL";

// A driver the storage accepts as it stands. The radius of 10 km and the default position in Lyon
// decide which searches find it.
Driver NewDriver(const std::string& id, const std::string& operator_name, double lat = 45.75, double lon = 4.85) {
  Driver driver;
  driver.Driver_departure_address = internal::NewPoint(lat, lon, "Place Bellecour, Lyon");
  driver.Radius = 10;
  driver.User.ID = id;
  driver.User.Operator = operator_name;
  driver.User.Alias = "driver-alias";
  driver.User.FirstName = "Jeanne";
  driver.User.LastName = "Martin";
  driver.AvailabilitiesType = std::string(internal::kRegular);
  // Every day, all day: the search then depends on the radius alone, whatever the local time zone.
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    // One slot per weekday, so a given pickup time meets a single slot and the driver appears once
    // in a search, not seven times.
    driver.RegularAvailabilities.push_back({day, "12:00 AM", "11:59 PM"});
  }
  driver.Car = {"Zoe", "Renault"};
  return driver;
}

Passenger NewPassenger(const std::string& id, const std::string& operator_name) {
  Passenger passenger;
  passenger.User.ID = id;
  passenger.User.Operator = operator_name;
  passenger.User.Alias = "passenger-alias";
  passenger.User.FirstName = "Paul";
  // One preference is switched on so that a test can tell whether preferences survive being stored
  // and read back.
  passenger.Preferences.Music = true;
  return passenger;
}

BookingRequest NewBookingRequest(const std::string& passenger_id, const std::string& driver_id,
                                 const std::string& status = "WAITING_CONFIRMATION") {
  BookingRequest request;
  // A new identifier for each request, so the same pair can book several times; a test of
  // duplicates has to copy an identifier on purpose.
  request.ID = testing::NewUuid();
  request.Passenger_id = passenger_id;
  request.Driver_id = driver_id;
  request.Status = status;
  // The handler is expected to write its own stamp over this, so the value should not turn up in
  // the bookings table.
  request.Operator = "someone.else.example";
  request.Departure_address = internal::NewPoint(45.75, 4.85, "Lyon");
  request.Destination_address = internal::NewPoint(45.76, 4.83, "Lyon Part-Dieu");
  request.Pickup_date = 1704101400;
  return request;
}

// Sorted, so a listing is compared by its content and its order does not matter.
std::vector<std::string> SortedBookingIds(const std::vector<internal::Booking>& bookings) {
  std::vector<std::string> ids;
  for (const auto& booking : bookings) ids.push_back(booking.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The expected identifiers are random, so their order cannot be written down in a table; they are
// sorted in the same way as the answer.
std::vector<std::string> Sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Each test runs on tables of its own (a fresh schema), so rows other tests write cannot change its
// searches and listings.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = testing::TestPostgres();
    // The prefix keeps the name valid without quotes, since an SQL name may not begin with a digit
    // as a UUID can.
    schema_ = "handler_" + testing::NewUuid().substr(0, 8);
    auto created = testing::Exec(pg_, testing::ShippedSchemaSql(schema_));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    // Set only once the schema exists, so TearDown does not try to drop one whose creation failed.
    schema_created_ = true;

    ::setenv(kRoutingUrlVariable, routing_server_.BaseUrl().c_str(), 1);
    // The fraction shows how the duration becomes a whole number: 600.7 is cut to 600, where
    // rounding would give 601.
    routing_server_.SetRouteTime(600.7);
    const auto read = testing::StorageServiceConfig(pg_, schema_);
    auto storage = storage::NewStorage(read.settings.storage);
    ASSERT_TRUE(storage.has_value()) << storage.error().message();
    storage_ = *storage;
    auto routing = routing::NewRoutingService("valhalla", routing_server_.BaseUrl());
    ASSERT_TRUE(routing.has_value());
    handler_ = NewKindrelServiceHandler(read.config, *routing, storage_, read.settings.handler);
  }

  // The handler and storage are released before their tables disappear. CASCADE takes the tables
  // along with the schema, and the raised message level silences the notice PostgreSQL would write
  // about it.
  void TearDown() override {
    ::unsetenv(kRoutingUrlVariable);
    handler_.reset();
    storage_.reset();
    if (schema_created_) {
      auto dropped = testing::Exec(pg_, "SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE");
      EXPECT_TRUE(dropped.has_value()) << dropped.error().message();
    }
  }

  // Reads past the handler, straight from the table. The column is put into the query as an
  // expression, so count(*) works too and gives "0" where a plain column would find no row.
  std::string Column(const std::string& table, const std::string& column, const std::string& id_column,
                     const std::string& id) {
    auto value = testing::Exec(
        pg_, "SELECT " + column + " FROM " + schema_ + "." + table + " WHERE " + id_column + " = '" + id + "'");
    EXPECT_TRUE(value.has_value()) << value.error().message();
    return value.value_or("");
  }

  // Stores a driver through the handler with an empty operator. A failure is recorded but the
  // identifier is still returned, so the calling test runs on.
  std::string RegisterDriver(double lat = 45.75, double lon = 4.85) {
    const std::string id = testing::NewUuid();
    auto stored = handler_->SetDriverAvailabilities(NewDriver(id, "", lat, lon));
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return id;
  }

  std::string RegisterPassenger() {
    const std::string id = testing::NewUuid();
    auto stored = handler_->SetPassengerTrip(NewPassenger(id, ""));
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return id;
  }

  // Both users must be registered beforehand, because the handler refuses a booking whose
  // passenger or driver is missing.
  std::string Book(const std::string& passenger_id, const std::string& driver_id, const std::string& status) {
    BookingRequest request = NewBookingRequest(passenger_id, driver_id, status);
    auto created = handler_->CreateBooking(request);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return request.ID;
  }

  testing::PgSettings pg_;
  std::string schema_;
  bool schema_created_ = false;
  // Declared before the storage and the handler, so it is destroyed after them and its address
  // stays valid while they exist.
  FakeRoutingServer routing_server_;
  std::shared_ptr<const storage::Storage> storage_;
  std::shared_ptr<const KindrelServiceHandler> handler_;
};

TEST_F(HandlerTest, DriversAndPassengersAreStampedWithTheGrpcOperator) {
  // An absent operator, a foreign one and the right one must all end as the same stamp: the
  // caller's own word does not count.
  for (const std::string operator_name : {"", "operator.example.com", kGrpcOperator}) {
    const std::string driver_id = testing::NewUuid();
    ASSERT_TRUE(handler_->SetDriverAvailabilities(NewDriver(driver_id, operator_name)).has_value()) << operator_name;
    auto driver = handler_->GetDriver(driver_id);
    ASSERT_TRUE(driver.has_value()) << driver.error().message();
    EXPECT_EQ(driver->User.Operator, kGrpcOperator) << operator_name;
    EXPECT_EQ(driver->User.Alias, "driver-alias");
    // Read from the table as well, so a stamp that was merely added while reading would not pass
    // for a stored one.
    EXPECT_EQ(Column("drivers", "operator", "driver_id", driver_id), kGrpcOperator);

    const std::string passenger_id = testing::NewUuid();
    ASSERT_TRUE(handler_->SetPassengerTrip(NewPassenger(passenger_id, operator_name)).has_value()) << operator_name;
    auto passenger = handler_->GetPassenger(passenger_id);
    ASSERT_TRUE(passenger.has_value()) << passenger.error().message();
    EXPECT_EQ(passenger->User.Operator, kGrpcOperator) << operator_name;
    EXPECT_TRUE(passenger->Preferences.Music);
    EXPECT_EQ(Column("passengers", "operator", "passenger_id", passenger_id), kGrpcOperator);
  }
}

TEST_F(HandlerTest, StorageErrorsComeBackUnchanged) {
  Driver no_radius = NewDriver(testing::NewUuid(), "operator.example.com");
  // A radius of zero counts as not given, and the storage's own sentence must reach the caller
  // without a prefix.
  no_radius.Radius = 0;
  auto refused = handler_->SetDriverAvailabilities(no_radius);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Postgresql Storage CreateDriver Radius has to be defined");

  auto missing = handler_->GetDriver(testing::NewUuid());
  ASSERT_FALSE(missing.has_value());
  // Only part of the text is compared here, because the error may carry more than the bare no-rows
  // message.
  EXPECT_TRUE(missing.error().Contains(storage::kNoRows)) << missing.error().message();

  // The identifier is refused for its form: "abc" has three characters, which is the 3 in the
  // expected text.
  auto bad_id = handler_->SetPassengerTrip(NewPassenger("abc", "operator.example.com"));
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().message(), "invalid UUID length: 3");
}

TEST_F(HandlerTest, CreateBookingStampsTheOperatorAndReadsBothUsersBack) {
  const std::string driver_id = RegisterDriver();
  const std::string passenger_id = RegisterPassenger();
  BookingRequest request = NewBookingRequest(passenger_id, driver_id);
  request.Operator = "";  // the storage refuses an empty operator: the stamp must come first

  auto created = handler_->CreateBooking(request);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // The request held only the two identifiers, so names and car in the answer prove that both
  // users were read from the database.
  EXPECT_EQ(created->Passenger.User.ID, passenger_id);
  EXPECT_EQ(created->Passenger.User.FirstName, "Paul");
  EXPECT_EQ(created->Driver.User.ID, driver_id);
  EXPECT_EQ(created->Driver.Car.Brand, "Renault");
  EXPECT_EQ(Column("bookings", "operator", "booking_id", request.ID), kGrpcOperator);
  // The figures handed back are those stored, from one route request.
  EXPECT_EQ(Column("bookings", "duration", "booking_id", request.ID), "600");
  // The answer must carry the stored whole number, not the 600.7 the routing server gave.
  EXPECT_EQ(created->Duration, 600);
  // The table's value arrives as text and is parsed; the comparison allows for a difference in the
  // last few bits.
  EXPECT_DOUBLE_EQ(std::stod(Column("bookings", "distance", "booking_id", request.ID)), created->Distance);
  EXPECT_EQ(routing_server_.RequestCount(), 1u);
}

TEST_F(HandlerTest, CreateBookingWithAMissingUserWritesNothing) {
  const std::string driver_id = RegisterDriver();
  const std::string passenger_id = RegisterPassenger();
  struct Case {
    const char* name;
    std::string passenger_id;
    std::string driver_id;
    const char* failed_read;
  };
  const std::vector<Case> cases = {
      {"passenger never registered", testing::NewUuid(), driver_id, "GetPassenger"},
      {"driver never registered", passenger_id, testing::NewUuid(), "GetDriver"},
      // The passenger is read first.
      {"neither registered", testing::NewUuid(), testing::NewUuid(), "GetPassenger"},
  };
  for (const Case& c : cases) {
    const BookingRequest request = NewBookingRequest(c.passenger_id, c.driver_id);
    auto created = handler_->CreateBooking(request);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_TRUE(created.error().Contains(storage::kNoRows)) << c.name << ": " << created.error().message();
    // The text names the read that failed, which tells a missing passenger from a missing driver
    // and, when both are missing, shows which was looked up first.
    EXPECT_TRUE(created.error().Contains(c.failed_read)) << c.name << ": " << created.error().message();
    EXPECT_EQ(created.error().code(), ErrorCode::kNotFound) << c.name;
    // A refusal must leave no row, even if one was inserted on the way to finding the user
    // missing.
    EXPECT_EQ(Column("bookings", "count(*)", "booking_id", request.ID), "0") << c.name;
    // The identifier stays free: the same booking with both users is accepted.
    BookingRequest mended = request;
    // Both users are set, whichever was missing, so the one thing this second attempt can still
    // trip over is a leftover of the first.
    mended.Passenger_id = passenger_id;
    mended.Driver_id = driver_id;
    EXPECT_TRUE(handler_->CreateBooking(mended).has_value()) << c.name;
  }
}

// Only a booking that is kept costs a route request: every refusal is answered from the database
// alone, with the answer it had when the route was asked for first.
TEST_F(HandlerTest, ARefusedBookingAsksNothingOfTheRoutingServer) {
  // The owner registers both users, so it may book for them; the stranger has registered neither.
  const Caller owner = Caller::Operator("owner.example");
  const Caller stranger = Caller::Operator("stranger.example");
  const std::string passenger_id = testing::NewUuid();
  const std::string driver_id = testing::NewUuid();
  ASSERT_TRUE(handler_->SetPassengerTrip(NewPassenger(passenger_id, ""), owner).has_value());
  ASSERT_TRUE(handler_->SetDriverAvailabilities(NewDriver(driver_id, ""), owner).has_value());
  const BookingRequest kept = NewBookingRequest(passenger_id, driver_id);
  ASSERT_TRUE(handler_->CreateBooking(kept, owner).has_value());
  // The kept booking costs the first request. This is the mark for the loop below, where each
  // refusal must leave the count at 1.
  ASSERT_EQ(routing_server_.RequestCount(), 1u);

  struct Case {
    const char* name;
    BookingRequest request;
    Caller caller;
    // Asked by the handler to learn whether the caller is still there; an empty one stands for a
    // client that stays.
    ClientGone gone;
    ErrorCode code;
    std::string text;  // a part of the error's text
  };
  BookingRequest taken = NewBookingRequest(passenger_id, driver_id);
  // A valid request in all but its identifier, so the duplicate key is the only ground for
  // refusing it.
  taken.ID = kept.ID;
  const std::vector<Case> cases = {
      {"passenger never registered",
       NewBookingRequest(testing::NewUuid(), driver_id),
       owner,
       {},
       ErrorCode::kNotFound,
       "GetPassenger"},
      {"driver never registered",
       NewBookingRequest(passenger_id, testing::NewUuid()),
       owner,
       {},
       ErrorCode::kNotFound,
       "GetDriver"},
      {"neither user is the caller's",
       NewBookingRequest(passenger_id, driver_id),
       stranger,
       {},
       ErrorCode::kNotAllowed,
       "a booking is made by the operator of its passenger or of its driver"},
      {"the client has gone", NewBookingRequest(passenger_id, driver_id), owner, [] { return true; },
       ErrorCode::kUnavailable, "the client has gone"},
      {"ID taken", taken, owner, {}, ErrorCode::kAlreadyExists, "duplicate key"},
      // The ID is checked before the users, as the insert comes before their reads.
      {"ID taken, passenger never registered",
       [&] {
         // Three things are wrong at once: the identifier is taken, the passenger is unknown and
         // the caller is a stranger. The answer kAlreadyExists, not kNotFound or kNotAllowed,
         // shows which check comes first.
         BookingRequest r = taken;
         r.Passenger_id = testing::NewUuid();
         return r;
       }(),
       stranger,
       {},
       ErrorCode::kAlreadyExists,
       "duplicate key"},
  };
  for (const Case& c : cases) {
    auto created = handler_->CreateBooking(c.request, c.caller, c.gone);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().code(), c.code) << c.name << ": " << created.error().message();
    EXPECT_TRUE(created.error().Contains(c.text)) << c.name << ": " << created.error().message();
    // Checked after each case, so a request too many is reported with the name of the case that
    // made it.
    EXPECT_EQ(routing_server_.RequestCount(), 1u) << c.name;
  }
  // All cases but those with an unknown passenger name this one, so a count of 1 means that only
  // the kept booking is there.
  EXPECT_EQ(Column("bookings", "count(*)", "passenger_id", passenger_id), "1");
  EXPECT_EQ(Column("bookings", "duration", "booking_id", kept.ID), "600");

  // The driver's operator may book as well; that booking costs its one request.
  ASSERT_TRUE(handler_->CreateBooking(NewBookingRequest(passenger_id, driver_id), owner).has_value());
  // One more kept booking, one more request: the counter still works, so the unchanged count above
  // was not an accident.
  EXPECT_EQ(routing_server_.RequestCount(), 2u);
}

TEST_F(HandlerTest, CreateBookingRefusedByTheStorageWritesNothing) {
  const std::string passenger_id = RegisterPassenger();
  // The driver's identifier is malformed, not merely unknown, so the refusal is about its form and
  // no booking row may appear.
  BookingRequest request = NewBookingRequest(passenger_id, "abc");
  auto created = handler_->CreateBooking(request);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "invalid UUID length: 3");
  EXPECT_EQ(Column("bookings", "count(*)", "booking_id", request.ID), "0");
}

TEST_F(HandlerTest, GetBookingsByStatusAsksForTheUsersBookingsInThatStatus) {
  const std::string driver_id = RegisterDriver();
  const std::string other_driver_id = RegisterDriver();
  const std::string passenger_id = RegisterPassenger();
  // The passenger takes part in all three bookings, the first driver in two and the other driver
  // in one. Each filter of the table below therefore has something it must leave out.
  const std::string confirmed = Book(passenger_id, driver_id, "CONFIRMED");
  const std::string waiting = Book(passenger_id, driver_id, "WAITING_CONFIRMATION");
  const std::string other_confirmed = Book(passenger_id, other_driver_id, "CONFIRMED");

  struct Case {
    std::string status, user_type, user_id;
    std::vector<std::string> bookings;
  };
  const std::vector<Case> cases = {
      {"CONFIRMED", "driver", driver_id, {confirmed}},
      {"WAITING_CONFIRMATION", "driver", driver_id, {waiting}},
      {"CONFIRMED", "driver", other_driver_id, {other_confirmed}},
      {"CONFIRMED", "passenger", passenger_id, Sorted({confirmed, other_confirmed})},
      {"CANCELLED", "passenger", passenger_id, {}},
  };
  for (const Case& c : cases) {
    auto bookings = handler_->GetBookingsByStatus(c.status, c.user_type, c.user_id);
    // A user with no booking in the asked status gets an empty list and not an error, as the
    // CANCELLED case shows.
    ASSERT_TRUE(bookings.has_value()) << c.status << " " << c.user_type << ": " << bookings.error().message();
    // The whole list is compared, so a booking of another user or status that slips in fails as
    // surely as one left out.
    EXPECT_EQ(SortedBookingIds(*bookings), c.bookings) << c.status << " " << c.user_type;
    for (const auto& booking : *bookings) EXPECT_EQ(booking.Status, c.status);
  }

  // The user type is the second argument; the storage refuses anything but its two words there.
  auto swapped = handler_->GetBookingsByStatus("driver", "CONFIRMED", driver_id);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(), "invalid user type");
}

TEST_F(HandlerTest, UpdateBookingAndGetBooking) {
  const std::string driver_id = RegisterDriver();
  const std::string passenger_id = RegisterPassenger();
  const std::string booking_id = Book(passenger_id, driver_id, "WAITING_CONFIRMATION");

  // Done without a caller, which counts as the operator's own door and may therefore confirm.
  ASSERT_TRUE(handler_->UpdateBooking(booking_id, "CONFIRMED").has_value());
  auto booking = handler_->GetBooking(booking_id);
  ASSERT_TRUE(booking.has_value()) << booking.error().message();
  EXPECT_EQ(booking->Status, "CONFIRMED");
  EXPECT_EQ(booking->Passenger.ID, passenger_id);
  EXPECT_EQ(booking->Driver.ID, driver_id);
  EXPECT_EQ(booking->Pickup_date, 1704101400);

  // The identifier is well formed but belongs to no booking, so the update must report missing
  // rows and not succeed with nothing changed.
  auto missing = handler_->UpdateBooking(testing::NewUuid(), "CONFIRMED");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Contains(storage::kNoRows)) << missing.error().message();
}

// A booking between a passenger of one operator and a driver of another: the driver's side confirms,
// either side cancels, nobody else changes anything, and a final status stays. A refused change
// keeps the stored status.
TEST_F(HandlerTest, BookingStatusesFollowTheBookingsParties) {
  // The passenger and the driver belong to different operators, so each caller stands for exactly
  // one side and the stranger for none.
  const Caller passengers = Caller::Operator("passengers.example");
  const Caller drivers = Caller::Operator("drivers.example");
  const Caller stranger = Caller::Operator("stranger.example");
  const Caller internal = Caller::Internal();
  const std::string passenger_id = testing::NewUuid(), driver_id = testing::NewUuid();
  ASSERT_TRUE(handler_->SetPassengerTrip(NewPassenger(passenger_id, ""), passengers).has_value());
  ASSERT_TRUE(handler_->SetDriverAvailabilities(NewDriver(driver_id, ""), drivers).has_value());
  // Every story starts from a new booking made by the passenger's side, in
  // WAITING_DRIVER_CONFIRMATION; the first step of each must be read from there.
  auto book = [&] {
    BookingRequest request = NewBookingRequest(passenger_id, driver_id, "WAITING_DRIVER_CONFIRMATION");
    EXPECT_TRUE(handler_->CreateBooking(request, passengers).has_value());
    return request.ID;
  };
  // The sentence names the status twice, so it is put together from the two constants around
  // CANCELLED.
  const std::string final_status = std::string(kFinalStatusPrefix) + "CANCELLED" + std::string(kFinalStatusMiddle) +
                                   "CANCELLED";

  struct Step {
    const Caller* caller;
    const char* status;
    ErrorCode refusal;  // kInternal: allowed
    std::string text;
    const char* stored;  // after the step
  };
  // An error code serves as the mark for an allowed step, so a story cannot expect a refusal with
  // kInternal.
  const ErrorCode ok = ErrorCode::kInternal;
  // Steps run in order, each from the status the last one left. In the first story the passenger's
  // side may not confirm, the driver's side does, and then the passenger's CONFIRMED passes
  // because it is already stored. After CANCELLED even the internal caller cannot move the
  // booking, while setting CANCELLED again is accepted. The stranger is told that there is no such
  // booking, not that it is forbidden to change it.
  const std::vector<std::vector<Step>> stories = {
      {
          {&passengers, "CONFIRMED", ErrorCode::kNotAllowed, std::string(kOnlyDriverSide),
           "WAITING_DRIVER_CONFIRMATION"},
          {&stranger, "CANCELLED", ErrorCode::kNotFound, std::string(storage::kNoRows), "WAITING_DRIVER_CONFIRMATION"},
          {&drivers, "WAITING_DRIVER_CONFIRMATION", ok, "", "WAITING_DRIVER_CONFIRMATION"},
          {&drivers, "CONFIRMED", ok, "", "CONFIRMED"},
          {&drivers, "WAITING_DRIVER_CONFIRMATION", ErrorCode::kNotAllowed, std::string(kOnlyPassengerSide),
           "CONFIRMED"},
          {&passengers, "CONFIRMED", ok, "", "CONFIRMED"},  // changes nothing
          {&passengers, "CANCELLED", ok, "", "CANCELLED"},
          {&drivers, "CONFIRMED", ErrorCode::kInvalidArgument, final_status, "CANCELLED"},
          {&internal, "INITIATED", ErrorCode::kInvalidArgument, final_status, "CANCELLED"},
          {&drivers, "CANCELLED", ok, "", "CANCELLED"},
      },
      {
          {&drivers, "WAITING_PASSENGER_CONFIRMATION", ok, "", "WAITING_PASSENGER_CONFIRMATION"},
          {&passengers, "nonsense", ErrorCode::kInvalidArgument, std::string(kUnknownBookingStatus),
           "WAITING_PASSENGER_CONFIRMATION"},
          {&passengers, "", ErrorCode::kInvalidArgument, std::string(kUnknownBookingStatus),
           "WAITING_PASSENGER_CONFIRMATION"},
          {&drivers, "COMPLETED_PENDING_VALIDATION", ok, "", "COMPLETED_PENDING_VALIDATION"},
          {&passengers, "VALIDATED", ok, "", "VALIDATED"},
          {&passengers, "CANCELLED", ErrorCode::kInvalidArgument,
           std::string(kFinalStatusPrefix) + "VALIDATED" + std::string(kFinalStatusMiddle) + "VALIDATED", "VALIDATED"},
      },
      {
          // The operator's own door is both parties.
          {&internal, "CONFIRMED", ok, "", "CONFIRMED"},
          {&internal, "WAITING_DRIVER_CONFIRMATION", ok, "", "WAITING_DRIVER_CONFIRMATION"},
          {&internal, "CANCELLED", ok, "", "CANCELLED"},
      },
  };
  for (const auto& story : stories) {
    const std::string id = book();
    for (const Step& step : story) {
      // Adds the caller and the status to any failure below, as the line number alone would not
      // tell which step it was.
      SCOPED_TRACE(step.caller->Name() + " sets " + step.status);
      auto changed = handler_->UpdateBooking(id, step.status, *step.caller);
      if (step.refusal == ok) {
        EXPECT_TRUE(changed.has_value()) << changed.error().message();
      } else {
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error().code(), step.refusal) << changed.error().message();
        EXPECT_TRUE(changed.error().Contains(step.text)) << changed.error().message();
      }
      // Checked after refused steps too, where the stored status must be the one from before.
      EXPECT_EQ(Column("bookings", "booking_status", "booking_id", id), step.stored);
    }
  }
}

TEST_F(HandlerTest, GetDriverJourneysKeepsTheDriversWithinReach) {
  // The search point below lies 0.01 degrees of latitude away, about 1.1 km, well inside the
  // driver's 10 km.
  const std::string near_id = RegisterDriver(45.75, 4.85);
  const std::string far_id = RegisterDriver(48.85, 2.35);  // Paris, out of a 10 km reach of Lyon
  auto journeys = handler_->GetDriverJourneys(*internal::NewPoint(45.76, 4.85, "Lyon"), 1704101400);
  ASSERT_TRUE(journeys.has_value()) << journeys.error().message();
  // All-day slots on every day match each driver once.
  ASSERT_EQ(journeys->size(), 1u);
  // Only one journey is expected, so its driver shows that the near one was kept and the far one
  // dropped.
  EXPECT_EQ((*journeys)[0].User.ID, near_id);
  EXPECT_EQ((*journeys)[0].User.Operator, kGrpcOperator);
}

// The widest radius, the most journeys a search answers and the most drivers an outside operator
// publishes are bounded; within the bounds every answer is as before.
TEST_F(HandlerTest, SearchesAndPublicationsAreBounded) {
  // Small bounds make each limit reachable with a few drivers. This second handler works on the
  // fixture's schema and storage, so handler_ sees the same drivers with its own settings.
  HandlerSettings settings;
  settings.max_radius_km = 100;
  settings.max_journeys_per_search = 3;
  settings.max_drivers_per_operator = 2;
  auto routing = routing::NewRoutingService("valhalla", routing_server_.BaseUrl());
  ASSERT_TRUE(routing.has_value());
  auto handler = NewKindrelServiceHandler(testing::StorageConfig(pg_, schema_), *routing, storage_, settings);

  const Caller fleet = Caller::Operator("fleet.example");
  // The radius bound applies to the internal caller as well as to an outside operator, unlike the
  // bound on the number of drivers.
  for (const Caller& caller : {Caller::Internal(), fleet}) {
    Driver wide = NewDriver(testing::NewUuid(), "");
    // One more than the bound; the drivers published below use exactly 100 and are accepted, so
    // the limit itself is allowed.
    wide.Radius = 101;
    auto refused = handler->SetDriverAvailabilities(wide, caller);
    ASSERT_FALSE(refused.has_value()) << caller.Name();
    EXPECT_EQ(refused.error().message(), "a driver's radius is at most 100 km");
    EXPECT_EQ(refused.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(Column("drivers", "count(*)", "driver_id", wide.User.ID), "0");
  }

  // Two drivers of the fleet's; a third is refused, while the first is published again and the
  // operator's own door publishes as many as it likes.
  std::vector<std::string> fleet_ids;
  for (int i = 0; i < 2; ++i) {
    Driver driver = NewDriver(testing::NewUuid(), "");
    driver.Radius = 100;
    ASSERT_TRUE(handler->SetDriverAvailabilities(driver, fleet).has_value()) << i;
    fleet_ids.push_back(driver.User.ID);
  }
  const std::string third = testing::NewUuid();
  // The fleet already has its two drivers, so this new identifier would be the third.
  auto refused = handler->SetDriverAvailabilities(NewDriver(third, ""), fleet);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "an operator publishes at most 2 drivers");
  EXPECT_EQ(refused.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(Column("drivers", "count(*)", "driver_id", third), "0");
  // An identifier the fleet has already published does not raise its count, so the change goes
  // through even at the limit.
  Driver again = NewDriver(fleet_ids[0], "");
  again.User.FirstName = "Louise";
  ASSERT_TRUE(handler->SetDriverAvailabilities(again, fleet).has_value());
  EXPECT_EQ(Column("drivers", "first_name", "driver_id", fleet_ids[0]), "Louise");
  // Two more without a caller. With the fleet's two they make the four drivers searched for below;
  // the refused ones were never stored.
  ASSERT_TRUE(handler->SetDriverAvailabilities(NewDriver(testing::NewUuid(), "")).has_value());
  ASSERT_TRUE(handler->SetDriverAvailabilities(NewDriver(testing::NewUuid(), "")).has_value());

  // Four drivers reach Lyon; the search answers three of them and tells that it cut.
  const internal::FeaturePtr lyon = internal::NewPoint(45.76, 4.85, "Lyon");
  // Four drivers match and the bound is 3, so three come back and `cut` is set. The flag is how a
  // caller tells a shortened answer from a complete one.
  auto search = handler->GetDriverJourneysBounded(*lyon, 1704101400);
  ASSERT_TRUE(search.has_value()) << search.error().message();
  EXPECT_EQ(search->drivers.size(), 3u);
  EXPECT_TRUE(search->cut);
  // The plain search obeys the same bound but returns only the list, without telling that
  // something was left out.
  auto journeys = handler->GetDriverJourneys(*lyon, 1704101400);
  ASSERT_TRUE(journeys.has_value()) << journeys.error().message();
  EXPECT_EQ(journeys->size(), 3u);
  // The default handler answers all four, uncut.
  auto all = handler_->GetDriverJourneysBounded(*lyon, 1704101400);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->drivers.size(), 4u);
  // With every match returned, the flag must stay off.
  EXPECT_FALSE(all->cut);
}

TEST(HandlerSettings, SearchBoundsAreSettingsWithSoundDefaults) {
  // The rows are: no settings, usable values, values out of range, and text in place of numbers.
  // The last two must give the same results as the first, so a bad value falls back to the default
  // and is not an error.
  struct Case {
    const char* yaml;
    int64_t radius;
    size_t journeys, drivers;
  } cases[] = {
      {"name: x\n", 1000, 2000, 0},
      {"services:\n  max_radius_km: 50\n  max_journeys_per_search: 10\n  max_drivers_per_operator: 7\n", 50, 10, 7},
      {"services:\n  max_radius_km: 0\n  max_journeys_per_search: -1\n  max_drivers_per_operator: 0\n", 1000, 2000, 0},
      {"services:\n  max_radius_km: wide\n  max_journeys_per_search: many\n  max_drivers_per_operator: x\n", 1000, 2000,
       0},
  };
  for (const auto& c : cases) {
    auto config = config::ParseConfig(c.yaml, "yaml");
    ASSERT_TRUE(config.has_value()) << config.error().message();
    const HandlerSettings settings = ReadHandlerSettings(*config);
    EXPECT_EQ(settings.max_radius_km, c.radius) << c.yaml;
    EXPECT_EQ(settings.max_journeys_per_search, c.journeys) << c.yaml;
    EXPECT_EQ(settings.max_drivers_per_operator, c.drivers) << c.yaml;
  }
}

TEST(HandlerComputations, DistanceInWholeKilometres) {
  // The distance is computed from the coordinates alone, so the handler needs neither routing nor
  // storage here.
  auto handler =
      NewKindrelServiceHandler(std::make_shared<const config::Config>(), nullptr, nullptr, HandlerSettings{});
  struct Case {
    double lat1, lon1, lat2, lon2;
    int64_t kilometres;
  };
  // A degree of longitude is about 111.19 km at the equator and shrinks with the cosine of the
  // latitude: at 45 degrees, 111.19 times 0.707 is about 78.6. That case separates cutting from
  // rounding, which would give 79. The last case is the same point twice.
  const std::vector<Case> cases = {
      {0, 0, 0, 1, 111},      // 111.19 km
      {45, 4, 45, 5, 78},     // 78.63 km: cut off, not rounded
      {0, 0, 0, 180, 20015},  // half the circumference
      {45.75, 4.85, 45.75, 4.85, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handler->CalculateDistanceBetweenFeatures(*internal::NewPoint(c.lat1, c.lon1, "a"),
                                                        *internal::NewPoint(c.lat2, c.lon2, "b")),
              c.kilometres)
        << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
  }
}

TEST(HandlerSettings, SlotsPerDriverIsASettingWithASoundDefault) {
  // Zero and text are not usable as a limit, so both give the default of 500, as a missing setting
  // does.
  struct Case {
    const char* yaml;
    size_t slots;
  } cases[] = {
      {"name: x\n", 500},
      {"services:\n  max_slots_per_driver: 3\n", 3},
      {"services:\n  max_slots_per_driver: 0\n", 500},
      {"services:\n  max_slots_per_driver: many\n", 500},
  };
  for (const auto& c : cases) {
    auto config = config::ParseConfig(c.yaml, "yaml");
    ASSERT_TRUE(config.has_value()) << config.error().message();
    auto handler = NewKindrelServiceHandler(std::make_shared<const config::Config>(*config), nullptr, nullptr,
                                            ReadHandlerSettings(*config));
    EXPECT_EQ(handler->MaxSlotsPerDriver(), c.slots) << c.yaml;
    internal::Driver driver = NewDriver("id", "op");
    // Copies the first slot until there is one too many: 4 slots for a limit of 3, 501 for the
    // default.
    driver.RegularAvailabilities.resize(c.slots + 1, driver.RegularAvailabilities[0]);
    // There is no storage behind this handler, so the slots must be counted before anything is
    // stored. The placeholder identifier, which is no UUID, is not reached either.
    auto refused = handler->SetDriverAvailabilities(driver);
    ASSERT_FALSE(refused.has_value()) << c.yaml;
    EXPECT_EQ(refused.error().message(), "a driver has at most " + std::to_string(c.slots) + " availabilities");
  }
}

// The environment variable is removed first, so the address can only come from the configuration.
// The handler gets no routing service of its own and must still reach the fake server.
TEST(HandlerComputations, DurationFromTheConfiguredRoutingServer) {
  ::unsetenv(kRoutingUrlVariable);
  FakeRoutingServer server;
  server.SetRouteTime(1234.9);
  auto config = config::ParseConfig("routing:\n  valhalla:\n    base_url: " + server.BaseUrl() + "\n", "yaml");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  auto handler = NewKindrelServiceHandler(std::make_shared<const config::Config>(*config), nullptr, nullptr,
                                          ReadHandlerSettings(*config));

  auto duration = handler->CalculateDurationBetweenFeatures(*internal::NewPoint(45.75, 4.85, "a"),
                                                            *internal::NewPoint(45.76, 4.83, "b"));
  ASSERT_TRUE(duration.has_value()) << duration.error().message();
  // The fraction is dropped: 1234.9 becomes 1234, not 1235.
  EXPECT_EQ(*duration, 1234);
  // Stops the test if there was no request, since the next line reads the first one.
  ASSERT_EQ(server.RequestCount(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // target begins with the given text.
  EXPECT_EQ(server.Requests()[0].target.rfind("/route?json=", 0), 0u) << server.Requests()[0].target;

  // From here on the server's replies cannot be decoded, and that has to come back as an error and
  // not as a duration of zero.
  server.SetMode(FakeRoutingServer::Mode::kGarbage);
  auto garbage = handler->CalculateDurationBetweenFeatures(*internal::NewPoint(45.75, 4.85, "a"),
                                                           *internal::NewPoint(45.76, 4.83, "b"));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().message(), "routing response decoding error");
}

}  // namespace
}  // namespace kindrel::handler
