// Listing a user's bookings by status through the gRPC door.
#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service_env.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_test {
namespace {

// Calls GetBookingsByStatus through the fixture's stub and checks which bookings come back, what
// they hold and how failures or slow driver reads show at the caller. List builds the request,
// bookings come from CreateBooking or, in bulk, from InsertBookings, and IdsOf reduces a response
// to a set so that order does not matter. Later tests steer the server through the hooks of
// storage_, which must be set before List is called because they run while that call is being
// served.
class GrpcListing : public GrpcService {
 protected:
  ::grpc::Status List(const std::string& user_id, int type, int status, ::GetBookingsByStatusResponse& response,
                      std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
    ::GetBookingsByStatusRequest request;
    // The casts below let a test send a number the enum has no name for, as Refusals does with
    // user type 5.
    request.set_user_id(user_id);
    request.set_type(static_cast<::UserType>(type));
    request.set_status(static_cast<::BookingKindrelStatus>(status));
    auto context = Context(deadline);
    return stub_->GetBookingsByStatus(context.get(), request, &response);
  }

  // `count` bookings of the passenger with the driver, written straight into the table.
  void InsertBookings(const std::string& passenger, const std::string& driver, int count, const std::string& status) {
    // generate_series yields one row per number and gen_random_uuid runs for each row, so a single
    // statement gives `count` bookings with distinct ids. The coordinates are written latitude
    // first, and the duration of 3600 and distance of 104.7 are what the sixty-booking test looks
    // for.
    Sql("INSERT INTO kindrel.bookings (booking_id, passenger_id, driver_id, operator, booking_status, "
        "departure_address, destination_address, pickup_date, duration, distance) "
        "SELECT gen_random_uuid()::text, '" +
        passenger + "', '" + driver + "', 'internal-grpc', '" + status +
        "', "
        "'{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[45.19,5.72]},"
        "\"properties\":{\"name\":\"Grenoble\"}}', "
        "'{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[45.75,4.85]},"
        "\"properties\":{\"name\":\"Lyon\"}}', 1700301600, 3600, 104.7 FROM generate_series(1, " +
        std::to_string(count) + ")");
  }
};

// A set drops duplicates, so a test that cares about repeated bookings must also check
// booking_size().
std::set<std::string> IdsOf(const ::GetBookingsByStatusResponse& response) {
  std::set<std::string> ids;
  for (const auto& booking : response.booking()) ids.insert(booking.id());
  return ids;
}

TEST_F(GrpcListing, ListsTheUsersBookingsOfTheStatusFromEitherSide) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  // CreateBooking without a status makes a CONFIRMED booking, which the status check in the loop
  // below relies on.
  const std::set<std::string> confirmed = {CreateBooking(passenger, driver), CreateBooking(passenger, driver)};
  const std::string cancelled = CreateBooking(passenger, driver, ::CANCELLED);

  ::GetBookingsByStatusResponse by_passenger;
  auto status = List(passenger, ::passenger, ::CONFIRMED, by_passenger);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(IdsOf(by_passenger), confirmed);
  // The id sets are already equal here, so the loop runs for both bookings and cannot pass by
  // being empty.
  for (const auto& booking : by_passenger.booking()) {
    EXPECT_EQ(booking.status(), ::CONFIRMED);
    EXPECT_EQ(booking.driver().id(), driver);
    EXPECT_EQ(booking.driver().first_name(), "Ada");
    EXPECT_EQ(booking.passenger().id(), passenger);
    EXPECT_EQ(booking.car().brand(), "Renault");
    EXPECT_DOUBLE_EQ(booking.passenger_departure_route().lat(), 45.19);
    // The accessor is long_ because `long` is a C++ keyword and protobuf adds the underscore.
    // Latitude and longitude differ, so swapping them anywhere on the way would fail here.
    EXPECT_DOUBLE_EQ(booking.passenger_departure_route().long_(), 5.72);
    EXPECT_DOUBLE_EQ(booking.passenger_destination_route().lat(), 45.75);
    EXPECT_EQ(booking.duration(), 600);
    // The pickup time travels in passengerpickupdate, while the separate pickup_date field must
    // stay unset.
    EXPECT_EQ(booking.passengerpickupdate().seconds(), 1700301600);
    EXPECT_TRUE(booking.has_price());
    EXPECT_FALSE(booking.has_pickup_date());
  }

  ::GetBookingsByStatusResponse by_driver;
  // The same three bookings are now asked for from the driver's side with the other status, so a
  // listing that ignored the status would return three ids instead of one.
  status = List(driver, ::driver, ::CANCELLED, by_driver);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(IdsOf(by_driver), std::set<std::string>{cancelled});

  ::GetBookingsByStatusResponse none;
  status = List(passenger, ::passenger, ::VALIDATED, none);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // No match is a successful call with an empty list, not an error.
  EXPECT_EQ(none.booking_size(), 0);
}

TEST_F(GrpcListing, Refusals) {
  ::GetBookingsByStatusResponse response;
  // An empty user id is refused with the same text that the publishing calls use for a missing
  // field.
  ExpectRefused(List("", ::passenger, ::CONFIRMED, response), std::string(grpc_server::kMissingRequiredFields));
  // A type number without a name travels as its digits, which the storage refuses.
  ExpectRefused(List(testing::NewUuid(), 5, ::CONFIRMED, response), "invalid user type");
}

TEST_F(GrpcListing, SixtyBookingsHaveTheirDriversReadTogether) {
  const std::string driver = PublishDriver();
  const std::string other_driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  InsertBookings(passenger, driver, 40, "CONFIRMED");
  InsertBookings(passenger, other_driver, 20, "CONFIRMED");
  // The hook runs while the server handles the call, not in the test's own code path, so the
  // counter is atomic.
  std::atomic<int> single_reads{0};
  storage_->before_get_driver = [&](const std::string&) -> Result<void> {
    ++single_reads;
    return {};
  };

  ::GetBookingsByStatusResponse response;
  const auto status = List(passenger, ::passenger, ::CONFIRMED, response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.booking_size(), 60);
  // Sixty entries and sixty distinct ids together rule out a booking listed twice in place of
  // another.
  EXPECT_EQ(IdsOf(response).size(), 60u);
  // One read of the cars for the whole listing, naming each booking's driver.
  EXPECT_EQ(storage_->driver_car_reads.load(), 1);
  // The hook counts once per booking, not once per distinct driver: 40 + 20 gives 60 although two
  // drivers are involved.
  EXPECT_EQ(single_reads.load(), 60);
  int with_other = 0;
  for (const auto& booking : response.booking()) {
    // The stored 104.7 comes back as 104: the fraction is dropped, where rounding would give 105.
    EXPECT_EQ(booking.distance(), 104);
    EXPECT_EQ(booking.duration(), 3600);
    EXPECT_EQ(booking.car().brand(), "Renault");
    // The comparison adds 1 or 0, so the sum is the number of bookings joined to the second
    // driver. It must be the 20 inserted for that driver, which shows that drivers are not mixed
    // up between bookings.
    with_other += booking.driver().id() == other_driver;
  }
  EXPECT_EQ(with_other, 20);
}

TEST_F(GrpcListing, BookingWhoseDriverWasDeletedMeanwhileIsLeftOutWithOneLogLine) {
  const std::string kept_driver = PublishDriver();
  const std::string gone_driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  const std::set<std::string> kept = {CreateBooking(passenger, kept_driver), CreateBooking(passenger, kept_driver)};
  // The id is not kept because this booking must be missing from the answer.
  CreateBooking(passenger, gone_driver);
  // The driver disappears between the listing and the conversion of its booking.
  storage_->after_listing = [&] { Sql("DELETE FROM kindrel.drivers WHERE driver_id = '" + gone_driver + "'"); };

  ::GetBookingsByStatusResponse response;
  const auto status = List(passenger, ::passenger, ::CONFIRMED, response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(IdsOf(response), kept);
  const auto lines = LogLinesWith("\"message\":\"Error getting driver\"");
  // This has to be an ASSERT, since the next checks index lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"error\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("no rows in result set"), std::string::npos) << lines[0];
}

// Counterpart of the deleted driver above: a missing row costs one booking, while an unavailable
// database fails the whole call.
TEST_F(GrpcListing, DatabaseFailureReadingADriverFailsTheListing) {
  const std::string driver = PublishDriver();
  const std::string broken_driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  CreateBooking(passenger, driver);
  CreateBooking(passenger, broken_driver);
  // The two literals join without a space between them. The same string is raised by the hook and
  // expected by the client, so the text has to arrive unchanged.
  const std::string failure =
      "Postgresql Storage GetDriver Error querying data from the database"
      "server closed the connection unexpectedly";
  storage_->before_get_driver = [&](const std::string& id) -> Result<void> {
    if (id == broken_driver) return Fail(Error::Unavailable(failure));
    return {};
  };

  ::GetBookingsByStatusResponse response;
  ExpectRefused(List(passenger, ::passenger, ::CONFIRMED, response), failure);
  // The booking of the healthy driver is not handed over either; a failed listing gives no partial
  // result.
  EXPECT_EQ(response.booking_size(), 0);
}

TEST_F(GrpcListing, ClientDeadlineEndsTheCallWithoutWaitingForConversions) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  InsertBookings(passenger, driver, 3, "CONFIRMED");
  DriverReadGate gate;  // holds every driver read until the test opens it
  storage_->before_get_driver = [&](const std::string&) -> Result<void> {
    gate.Enter();
    gate.Leave();
    return {};
  };

  ::GetBookingsByStatusResponse response;
  // The gate is still closed, so the reads cannot finish and the 300 ms deadline is what ends the
  // call.
  const auto status = List(passenger, ::passenger, ::CONFIRMED, response, std::chrono::milliseconds(300));
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(response.booking_size(), 0);

  // The conversion is under way (its drivers' read held) after the caller has given up...
  for (int i = 0; i < 500 && gate.Entered() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above lasts at most 500 x 10 ms, or 5 seconds. The count is 1 for three bookings
  // because the first held read keeps the others from starting.
  EXPECT_EQ(gate.Entered(), 1);
  // ...and the server has let go of the call: it stops while they are still held.
  auto stopped = std::async(std::launch::async, [&] {
    // The stop runs on another thread so that the test can limit how long it waits and still open
    // the gate if the server hangs.
    server_->Shutdown();
    server_->Wait();
  });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Opening comes before the wait and the reset, since the held reads cannot end while the gate is
  // closed.
  gate.Open();
  stopped.wait();
  server_.reset();  // the held conversions end before the gate goes away
}

}  // namespace
}  // namespace kindrel::grpc_test
