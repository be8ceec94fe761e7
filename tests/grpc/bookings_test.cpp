// Creating, updating and reading bookings through the gRPC door.
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "service_env.hpp"
#include "servers/grpc/server/messages.hpp"
#include "support/uuid.hpp"
#include "utils/utils.hpp"

namespace kindrel::grpc_test {
namespace {

const std::string kMissing(grpc_server::kMissingRequiredFields);
const std::string kInvalidId(grpc_server::kInvalidId);
// Grenoble to Lyon, as BookingRequest sets them.
const int64_t kWholeKilometres = static_cast<int64_t>(std::trunc(utils::Haversine(45.19, 5.72, 45.75, 4.85)));

// Adds to the service fixture a direct look at the stored row, so that a test can compare what the
// caller was told with what the database holds, and one-call wrappers for reading and updating.
class GrpcBookings : public GrpcService {
 protected:
  // The expression goes into the SQL as it stands, so it may be a column, a concatenation or an
  // aggregate. Tests use count(*) to prove absence, because it still gives one row, "0", when no
  // booking matches. The id is quoted but not escaped, so it must hold no quote character.
  std::string BookingColumn(const std::string& id, const std::string& expression) {
    return Sql("SELECT " + expression + " FROM kindrel.bookings WHERE booking_id = '" + id + "'");
  }
  ::grpc::Status Get(const std::string& id, ::GetBookingKindrelResponse& response) {
    ::GetBookingKindrelRequest request;
    request.set_booking_id(id);
    auto context = Context();
    return stub_->GetBookingKindrel(context.get(), request, &response);
  }
  ::grpc::Status Update(const std::string& id, int status) {
    ::UpdateBookingKindrelRequest request;
    request.set_booking_id(id);
    // Taking the status as an int lets a test send a number that has no enum name, such as 42.
    request.set_status(static_cast<::BookingKindrelStatus>(status));
    request.set_message("ignored");
    ::UpdateBookingKindrelResponse response;
    auto context = Context();
    const auto answered = stub_->UpdateBookingKindrel(context.get(), request, &response);
    // The response has meaning only when the call succeeded. A refusal is handed back for the
    // caller to check, while a success must carry an empty message, whatever text the request
    // held.
    if (answered.ok()) {
      EXPECT_TRUE(response.success());
      EXPECT_EQ(response.message(), "");
    }
    return answered;
  }
};

// Shared by the creation and read tests, so both answers must describe the same trip in the same
// shape.
void ExpectGrenobleToLyon(const ::BookingKindrel& booking) {
  EXPECT_DOUBLE_EQ(booking.passenger_departure_route().lat(), 45.19);
  EXPECT_DOUBLE_EQ(booking.passenger_departure_route().long_(), 5.72);
  EXPECT_EQ(booking.passenger_departure_route().address(), "Grenoble");
  EXPECT_DOUBLE_EQ(booking.passenger_destination_route().lat(), 45.75);
  EXPECT_DOUBLE_EQ(booking.passenger_destination_route().long_(), 4.85);
  EXPECT_EQ(booking.passenger_destination_route().address(), "Lyon");
  EXPECT_EQ(booking.passengerpickupdate().seconds(), 1700301600);
  EXPECT_EQ(booking.passengerpickupdate().nanos(), 0);
  // The pickup time travels in passengerpickupdate alone; the similarly named pickup_date has to
  // stay unset.
  EXPECT_FALSE(booking.has_pickup_date());
  // Presence and content are separate here: the price message must be there, yet a serialized size
  // of 0 means that none of its fields is set.
  ASSERT_TRUE(booking.has_price());
  EXPECT_EQ(booking.price().ByteSizeLong(), 0u);
  EXPECT_EQ(booking.car().model(), "Zoe");
  EXPECT_EQ(booking.car().brand(), "Renault");
}

TEST_F(GrpcBookings, CreatedBookingIsAnsweredWithItsPeopleAndFreshFigures) {
  // Both people must exist before the booking is made, since creation reads them and fails on an
  // unknown one. Their names in the answer come from those reads, as the request carries only
  // their ids.
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  const auto request = BookingRequest(passenger, driver, ::WAITING_DRIVER_CONFIRMATION);
  ::CreateBookingKindrelResponse response;
  auto context = Context();
  const auto status = stub_->CreateBookingKindrel(context.get(), request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();

  const auto& booking = response.booking();
  EXPECT_EQ(booking.id(), request.booking().id());
  EXPECT_EQ(booking.driver().id(), driver);
  EXPECT_EQ(booking.driver().alias(), "drives-" + driver.substr(0, 8));
  EXPECT_EQ(booking.driver().first_name(), "Ada");
  EXPECT_EQ(booking.driver().grade(), 4);
  EXPECT_EQ(booking.passenger().id(), passenger);
  EXPECT_EQ(booking.passenger().last_name(), "Lovelace");
  EXPECT_EQ(booking.status(), ::WAITING_DRIVER_CONFIRMATION);
  // The duration comes from the routing server, while the distance is computed from the two points
  // and cut to whole kilometres.
  EXPECT_EQ(booking.duration(), 600);
  EXPECT_EQ(booking.distance(), kWholeKilometres);
  ExpectGrenobleToLyon(booking);

  const std::string& id = request.booking().id();
  // Joining the columns with a separator checks four stored values in one query.
  EXPECT_EQ(BookingColumn(id, "booking_status || '|' || operator || '|' || pickup_date || '|' || duration"),
            "WAITING_DRIVER_CONFIRMATION|internal-grpc|1700301600|600");
  // The stored coordinates are latitude first, then longitude: index 0 gives 45.19 and index 1
  // gives 5.72. Reading them in the opposite order would move the departure point.
  EXPECT_EQ(BookingColumn(id,
                          "(departure_address->'geometry'->'coordinates'->>0) || ',' || "
                          "(departure_address->'geometry'->'coordinates'->>1)"),
            "45.19,5.72");
}

TEST_F(GrpcBookings, UnreachableRoutingServerGivesDurationZero) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  // Losing the routing server must not lose the booking. Creation still succeeds with a duration
  // of 0, and the distance is unchanged because it needs no route.
  routing_.SetMode(testing::FakeRoutingServer::Mode::kClose);
  ::CreateBookingKindrelResponse response;
  auto context = Context();
  const auto status =
      stub_->CreateBookingKindrel(context.get(), BookingRequest(passenger, driver, ::CONFIRMED), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.booking().duration(), 0);
  EXPECT_EQ(response.booking().distance(), kWholeKilometres);
}

TEST_F(GrpcBookings, BookingWithoutARequiredFieldIsRefusedAndNothingStored) {
  using Change = std::function<void(::BookingKindrelRequest&)>;
  // Each case spoils one field of an otherwise complete request, so the refusal can only be due to
  // that field.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"no id", [](auto& b) { b.clear_id(); }},
      {"no passenger", [](auto& b) { b.clear_passengerid(); }},
      {"no driver", [](auto& b) { b.clear_driverid(); }},
      {"no departure", [](auto& b) { b.clear_departure_address(); }},
      {"no destination", [](auto& b) { b.clear_destination_address(); }},
      {"no pickup date", [](auto& b) { b.clear_pickup_date(); }},
      {"pickup date of zero seconds",
       [](auto& b) {
         // A date that is present but has zero seconds counts as missing, and the 5 nanoseconds do
         // not rescue it.
         b.mutable_pickup_date()->set_seconds(0);
         b.mutable_pickup_date()->set_nanos(5);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // These users were never published. Getting the missing-field message rather than a failed
    // user read shows that the fields are checked before anyone is looked up.
    auto request = BookingRequest(testing::NewUuid(), testing::NewUuid(), ::CONFIRMED);
    // The id is copied before the change because the first case clears it, and the count below
    // still needs it.
    const std::string id = request.booking().id();
    change(*request.mutable_booking());
    ::CreateBookingKindrelResponse response;
    auto context = Context();
    ExpectRefused(stub_->CreateBookingKindrel(context.get(), request, &response), kMissing);
    EXPECT_EQ(BookingColumn(id, "count(*)"), "0");
  }
  ::CreateBookingKindrelResponse response;
  // A request with no booking at all gets the same refusal as one with a missing field.
  auto context = Context();
  ExpectRefused(stub_->CreateBookingKindrel(context.get(), ::CreateBookingKindrelRequest(), &response), kMissing);
}

TEST_F(GrpcBookings, RepeatedIdentifierIsAlreadyUsed) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  const auto request = BookingRequest(passenger, driver, ::CONFIRMED);
  // The same request is sent twice and only the second is refused. The context is made inside the
  // loop because a gRPC client context serves a single call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::CreateBookingKindrelResponse response;
    auto context = Context();
    const auto status = stub_->CreateBookingKindrel(context.get(), request, &response);
    if (attempt == 0) {
      ASSERT_TRUE(status.ok()) << status.error_message();
    } else {
      ExpectRefused(status, std::string(grpc_server::kIdAlreadyUsed));
    }
  }
}

TEST_F(GrpcBookings, StorageRefusalOfAnIdentifierReachesTheCaller) {
  auto request = BookingRequest(PublishPassenger(), PublishDriver(), ::CONFIRMED);
  // The id is not empty, so it passes the required-field check and fails only when parsed as a
  // UUID. The caller must receive the parser's own message unchanged.
  request.mutable_booking()->set_id("booking-1");
  ::CreateBookingKindrelResponse response;
  auto context = Context();
  ExpectRefused(stub_->CreateBookingKindrel(context.get(), request, &response),
                uuid::Parse("booking-1").error().message());
}

TEST_F(GrpcBookings, UnknownUserFailsAndWritesNothing) {
  // Each case pairs one published user with one random id, so the error text has to name the read
  // that failed.
  struct Case {
    const char* name;
    std::string passenger, driver, failed_read;
  } cases[] = {
      {"passenger", testing::NewUuid(), PublishDriver(), "Postgresql Storage GetPassenger Error querying data "},
      {"driver", PublishPassenger(), testing::NewUuid(), "Postgresql Storage GetDriver Error querying data "},
  };
  for (const auto& c : cases) {
    const auto request = BookingRequest(c.passenger, c.driver, ::CONFIRMED);
    ::CreateBookingKindrelResponse response;
    auto context = Context();
    const auto status = stub_->CreateBookingKindrel(context.get(), request, &response);
    // An unknown user is reported as a failed read with code UNKNOWN, and the whole message is
    // compared, so its wording is part of the contract.
    EXPECT_EQ(status.error_code(), ::grpc::StatusCode::UNKNOWN) << c.name;
    EXPECT_EQ(status.error_message(), c.failed_read + "from the databasesql: no rows in result set") << c.name;
    EXPECT_EQ(BookingColumn(request.booking().id(), "count(*)"), "0") << c.name;
  }
}

// The client gives up while the routing server holds the creation: when the server gets to store the
// booking, nothing is written.
TEST_F(GrpcBookings, CreationWhoseClientHasGoneWritesNothing) {
  enum class Gone { kDeadline, kCancelled };
  for (Gone gone : {Gone::kDeadline, Gone::kCancelled}) {
    SCOPED_TRACE(gone == Gone::kDeadline ? "deadline" : "cancelled");
    // Three one-shot signals fix the order of events: the server has reached routing, the client
    // has given up, the creation is over. A promise can be set only once, so each round of the
    // loop needs new ones, and a creation may ask for a route only once.
    std::promise<void> routing_reached, client_gone, creation_ended;
    routing_.SetHandler([&](const testing::FakeRequest&) {
      routing_reached.set_value();
      // The wait is bounded so that a failed assertion elsewhere cannot hold the routing thread
      // for ever.
      client_gone.get_future().wait_for(std::chrono::seconds(20));
      return testing::FakeResponse{200, "application/json", R"({"trip":{"summary":{"time":60}}})"};
    });
    storage_->after_create = [&] { creation_ended.set_value(); };
    storage_->guard_patience = std::chrono::seconds(5);
    const auto request = BookingRequest(PublishPassenger(), PublishDriver(), ::CONFIRMED);
    // The deadline round must reach routing within 400 ms and then runs out while the handler
    // holds the answer. The cancelled round gets 20 seconds, so that TryCancel ends the call and
    // not the clock.
    auto context = Context(gone == Gone::kDeadline ? std::chrono::milliseconds(400) : std::chrono::seconds(20));
    ::CreateBookingKindrelResponse response;
    // The stub call blocks, so it runs on its own thread while this one waits for routing and
    // cancels.
    auto call =
        std::async(std::launch::async, [&] { return stub_->CreateBookingKindrel(context.get(), request, &response); });
    // Cancelling before the server is inside the creation would test nothing, hence the wait for
    // the routing request first.
    ASSERT_EQ(routing_reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    if (gone == Gone::kCancelled) context->TryCancel();
    const auto status = call.get();
    EXPECT_EQ(status.error_code(),
              gone == Gone::kDeadline ? ::grpc::StatusCode::DEADLINE_EXCEEDED : ::grpc::StatusCode::CANCELLED);
    // The route is released only after the client's call has returned, so the server goes on to
    // storage with nobody waiting for the answer.
    client_gone.set_value();
    // Without this wait a count of 0 could merely mean that the server had not got round to
    // writing yet.
    ASSERT_EQ(creation_ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The hook refers to a promise that dies with this round, so it is removed before the round
    // ends.
    storage_->after_create = nullptr;
    storage_->guard_patience = std::chrono::milliseconds(0);
    EXPECT_EQ(BookingColumn(request.booking().id(), "count(*)"), "0");
  }
}

TEST_F(GrpcBookings, TheAnswerCarriesTheFiguresStoredFromOneRouteRequest) {
  routing_.SetRouteTime(1234.5);
  const auto request = BookingRequest(PublishPassenger(), PublishDriver(), ::CONFIRMED);
  ::CreateBookingKindrelResponse response;
  auto context = Context();
  // Counted just before the call, so the difference is what this creation alone asked for. A
  // second route request could return another time, and the answer would then differ from the
  // stored row.
  const size_t before = routing_.RequestCount();
  ASSERT_TRUE(stub_->CreateBookingKindrel(context.get(), request, &response).ok());
  EXPECT_EQ(routing_.RequestCount(), before + 1);
  // The fraction is cut off: a route time of 1234.5 gives 1234 in both the answer and the row.
  EXPECT_EQ(response.booking().duration(), 1234);
  EXPECT_EQ(BookingColumn(request.booking().id(), "duration::text"), "1234");
  EXPECT_EQ(response.booking().distance(), kWholeKilometres);
}

TEST_F(GrpcBookings, WritesThatWouldBreakReadsAreRefused) {
  const std::string passenger = PublishPassenger(), driver = PublishDriver();
  // The latitude 1e308 is finite but out of range, while the longitude is not a number at all. The
  // strings with a NUL are built with an explicit length, since otherwise they would end at the
  // NUL and the case would send ordinary text.
  struct Case {
    const char* name;
    std::function<void(::BookingKindrelRequest&)> change;
    std::string message;
  } cases[] = {
      {"latitude", [](auto& b) { b.mutable_departure_address()->set_lat(1e308); },
       "latitude must be a finite number from -90 to 90"},
      {"longitude", [](auto& b) { b.mutable_destination_address()->set_long_(std::nan("")); },
       "longitude must be a finite number from -180 to 180"},
      {"NUL in address", [](auto& b) { b.mutable_destination_address()->set_address(std::string("Ly\0on", 5)); },
       "destination_address holds a NUL character"},
      {"NUL in id", [](auto& b) { b.set_id(b.id() + std::string("\0x", 2)); }, "id holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto request = BookingRequest(passenger, driver, ::CONFIRMED);
    c.change(*request.mutable_booking());
    ::CreateBookingKindrelResponse response;
    auto context = Context();
    ExpectRefused(stub_->CreateBookingKindrel(context.get(), request, &response), c.message);
    // The search uses the first 36 characters, the length of a UUID, with a wildcard after them.
    // It would also find a row stored under an id cut short at the NUL or extended past it.
    EXPECT_EQ(Sql("SELECT count(*) FROM kindrel.bookings WHERE booking_id LIKE '" +
                  request.booking().id().substr(0, 36) + "%'"),
              "0")
        << c.name;
  }
  ::GetBookingKindrelResponse read;
  // Reading applies the same rule to its id, though the message names the field bookingId.
  ExpectRefused(Get(testing::NewUuid() + std::string("\0", 1), read), "bookingId holds a NUL character");
}

// The operator's own door gives a booking any of the statuses, as both of its parties; a number
// without a name, and any change of a cancelled booking, is refused and changes nothing.
TEST_F(GrpcBookings, UpdateStoresTheStatusText) {
  const std::string id = CreateBooking(PublishPassenger(), PublishDriver(), ::INITIATED);
  struct Case {
    int number;
    const char* stored;
    const char* refusal;  // none: the change is made
  };
  // The order matters, as each update acts on what the one before left. From the third case on the
  // booking is cancelled: 42 is still refused for having no name, so that check comes before the
  // cancelled one, INITIATED is refused because the booking is closed, and cancelling again is
  // accepted.
  for (const Case& c : {Case{::WAITING_DRIVER_CONFIRMATION, "WAITING_DRIVER_CONFIRMATION", nullptr},
                        Case{::CONFIRMED, "CONFIRMED", nullptr}, Case{::CANCELLED, "CANCELLED", nullptr},
                        Case{42, "CANCELLED",
                             "status must be one of INITIATED, WAITING_DRIVER_CONFIRMATION, "
                             "WAITING_PASSENGER_CONFIRMATION, CONFIRMED, CANCELLED, "
                             "COMPLETED_PENDING_VALIDATION, VALIDATED"},
                        Case{::INITIATED, "CANCELLED", "a booking that is CANCELLED stays CANCELLED"},
                        Case{::CANCELLED, "CANCELLED", nullptr}}) {
    const auto status = Update(id, c.number);
    if (c.refusal == nullptr) ASSERT_TRUE(status.ok()) << c.number << ": " << status.error_message();
    else ExpectRefused(status, c.refusal);
    EXPECT_EQ(BookingColumn(id, "booking_status"), c.stored) << c.number;
  }
}

TEST_F(GrpcBookings, UpdateRefusals) {
  // Three different answers: an empty id is a missing field, a well-formed id that matches no
  // booking is invalid, and malformed text gets the UUID parser's message.
  ExpectRefused(Update("", ::CONFIRMED), kMissing);
  ExpectRefused(Update(testing::NewUuid(), ::CONFIRMED), kInvalidId);
  ExpectRefused(Update("nope", ::CONFIRMED), uuid::Parse("nope").error().message());
}

TEST_F(GrpcBookings, ReadBookingCarriesStoredFiguresAndTheDriversCar) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  const std::string id = CreateBooking(passenger, driver, ::VALIDATED);
  // These figures differ from those that creation computes, so finding them in the answer proves
  // that a read uses the row and does not work them out again. The distance 12.9 is sent as 12.
  Sql("UPDATE kindrel.bookings SET distance = 12.9, duration = 777 WHERE booking_id = '" + id + "'");

  ::GetBookingKindrelResponse response;
  const auto status = Get(id, response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  const auto& booking = response.booking();
  EXPECT_EQ(booking.id(), id);
  EXPECT_EQ(booking.driver().id(), driver);
  EXPECT_EQ(booking.driver().first_name(), "Ada");
  EXPECT_EQ(booking.passenger().id(), passenger);
  EXPECT_EQ(booking.passenger().last_name(), "Lovelace");
  EXPECT_EQ(booking.status(), ::VALIDATED);
  EXPECT_EQ(booking.duration(), 777);
  EXPECT_EQ(booking.distance(), 12);
  ExpectGrenobleToLyon(booking);
}

TEST_F(GrpcBookings, StoredStatusTextsAreSentAsTheirNumbers) {
  const std::string id = CreateBooking(PublishPassenger(), PublishDriver(), ::INITIATED);
  struct Case {
    const char* stored;
    ::BookingKindrelStatus sent;
  };
  // Stored text is matched without regard to case, as "confirmed" shows, and digits are taken as
  // the status number, so "5" is also CONFIRMED.
  const Case cases[] = {{"confirmed", ::CONFIRMED},
                        {"5", ::CONFIRMED},
                        {"WAITING_PASSENGER_CONFIRMATION", ::WAITING_PASSENGER_CONFIRMATION},
                        {"INITIATED", ::INITIATED},
                        {"COMPLETED_PENDING_VALIDATION", ::COMPLETED_PENDING_VALIDATION}};
  for (const Case& c : cases) {
    // The row is rewritten with SQL so that forms such as lower case or digits can be tried. One
    // booking serves every case, since each overwrites the last status.
    Sql("UPDATE kindrel.bookings SET booking_status = '" + std::string(c.stored) + "' WHERE booking_id = '" + id + "'");
    ::GetBookingKindrelResponse response;
    const auto status = Get(id, response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.booking().status(), c.sent) << c.stored;
  }
}

TEST_F(GrpcBookings, ReadRefusals) {
  ::GetBookingKindrelResponse response;
  // Reading has its own message for an empty id, unlike an update, which reports missing fields.
  ExpectRefused(Get("", response), std::string(grpc_server::kEmptyBookingId));
  ExpectRefused(Get(testing::NewUuid(), response), kInvalidId);

  // A booking whose driver is gone cannot be read either.
  const std::string driver = PublishDriver();
  const std::string id = CreateBooking(PublishPassenger(), driver);
  // The booking row is left in place and only the driver goes, yet the answer is the same as for
  // an id that matches no booking.
  Sql("DELETE FROM kindrel.drivers WHERE driver_id = '" + driver + "'");
  ExpectRefused(Get(id, response), kInvalidId);
}

}  // namespace
}  // namespace kindrel::grpc_test
