// Bookings over real HTTP: creation with the routing server up, down and slow; reading, status
// changes, listings, and the messages route.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "raw_connection.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

using kindrel::testing::NewUuid;

// Throws on text that is not JSON, which gtest reports as a failure of the running test.
boost::json::value Json(const std::string& text) { return boost::json::parse(text); }

class BookingsTest : public RestServerTest {
 protected:
  // A skip or fatal failure in the base `SetUp` ends just that function, so it has to be checked
  // here before anything is posted. The tests need both users stored, since a booking naming an
  // unknown one is refused.
  void SetUp() override {
    RestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driver_ = NewUuid();
    passenger_ = NewUuid();
    PostRegularDriver(driver_, 45.75, 4.85, 10, "[]");
    PostPassenger(passenger_);
  }
  // Reads the row itself rather than asking the server, so a test can tell what was stored from
  // what was answered. Gives an empty string when there is no such booking.
  std::string Status(const std::string& booking) {
    return Sql("SELECT booking_status FROM " + schema_ + ".bookings WHERE booking_id = '" + booking + "'");
  }
  std::string driver_, passenger_;
};

TEST_F(BookingsTest, CreateAnswersWithDistanceAndDuration) {
  const std::string id = NewUuid();
  auto answer = Post("/bookings", BookingJson(id, passenger_, driver_));
  ASSERT_EQ(answer.status, 201) << answer.body;
  // Checked on the raw text, because parsing would turn the escapes back into `<`, `>` and `&` and
  // hide whether they were written.
  EXPECT_NE(answer.body.find(R"("passengerPickupAddress":"Gare \u003cPart-Dieu\u003e \u0026 co")"), std::string::npos)
      << answer.body;
  auto b = Json(answer.body).as_object();
  EXPECT_EQ(b["id"].as_string(), id);
  EXPECT_EQ(b["driver"].at("id").as_string(), driver_);
  EXPECT_EQ(b["driver"].at("grade").as_int64(), 4);
  EXPECT_EQ(b["passenger"].at("firstName").as_string(), "Ada");
  EXPECT_EQ(b["passengerPickupDate"].as_int64(), 1704101400);
  EXPECT_EQ(b["passengerPickupLat"].as_double(), 45.75);
  EXPECT_EQ(b["passengerPickupLng"].as_double(), 4.85);
  EXPECT_EQ(b["passengerDropLat"].as_double(), 45.76);
  EXPECT_EQ(b["passengerDropLng"].as_double(), 4.83);
  EXPECT_EQ(b["passengerDropAddress"].as_string(), "Bellecour");
  EXPECT_EQ(b["status"].as_string(), "WAITING_CONFIRMATION");
  EXPECT_EQ(b["duration"].as_int64(), 754);
  // The two points lie about 1.9 km apart in a straight line (1.1 km north, 1.6 km west), so a
  // distance of 1 means whole kilometres, cut off and not rounded. It does not depend on the
  // routing server, as the next test shows.
  EXPECT_EQ(b["distance"].as_int64(), 1);
  EXPECT_EQ(boost::json::serialize(b["price"]), R"({"type":"FREE"})");
  EXPECT_EQ(boost::json::serialize(b["car"]), R"({"model":"Zoe","brand":"Renault"})");
  EXPECT_EQ(routing_->RequestCount(), 1u) << "the answer carries the figures stored with the booking";
  // Both columns are joined into one text so that a single query and comparison cover them.
  EXPECT_EQ(Sql("SELECT duration || ' ' || operator FROM " + schema_ + ".bookings WHERE booking_id = '" + id + "'"),
            "754 " + kOperatorA);

  auto again = Post("/bookings", BookingJson(id, passenger_, driver_));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "\"ID already in use\"\n");
}

TEST_F(BookingsTest, CreateWhileTheRoutingServerIsDown) {
  // The duration comes from the routing server, so it is left out of the answer when that server
  // cannot be reached. The booking is created all the same.
  routing_->SetMode(kindrel::testing::FakeRoutingServer::Mode::kClose);
  const std::string id = NewUuid();
  auto answer = Post("/bookings", BookingJson(id, passenger_, driver_));
  ASSERT_EQ(answer.status, 201) << answer.body;
  auto b = Json(answer.body).as_object();
  // Asked with `contains`, since `b["duration"]` on a missing key would add it with a null value.
  EXPECT_FALSE(b.contains("duration")) << answer.body;
  EXPECT_EQ(b["distance"].as_int64(), 1);
}

TEST_F(BookingsTest, CreateRefusals) {
  const std::string id = NewUuid();
  std::string fraction = BookingJson(id, passenger_, driver_);
  // Swaps the ten digits of the fixture's pickup date. The same number must stand in what
  // `BookingJson` writes: if it is not found, `replace` throws and the test fails here.
  fraction.replace(fraction.find("1704101400"), 10, "1.5");
  std::string zero_date = BookingJson(id, passenger_, driver_);
  zero_date.replace(zero_date.find("1704101400"), 10, "0");
  std::string extra = BookingJson(id, passenger_, driver_);
  // Position 1 is just after the opening brace, so the unknown field becomes the first member and
  // the rest stays valid JSON.
  extra.insert(1, R"("comment":"x",)");
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"", 422, "\"required field 'id' is zero value.\"\n"},
      {fraction, 400, ""},
      {zero_date, 422, "\"required field 'pickup_date' is zero value.\"\n"},
      {extra, 400, ""},
      {BookingJson("not-a-uuid", passenger_, driver_), 500, "\"PostBookings internal server error\"\n"},
  };
  // An empty body is treated like an object with nothing in it, hence 422 for the first required
  // field. A date of 0 counts as missing too, while a fraction or an unknown field is refused with
  // 400. Where `answer` is empty, the body is not compared.
  for (const auto& c : cases) {
    auto answer = Post("/bookings?operator=" + kOperatorA, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " -> " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer);
    }
  }
  // The fraction, the zero date and the extra field were all sent with this identifier, so one
  // lookup covers the three.
  EXPECT_EQ(Status(id), "") << "nothing stored";
}

TEST_F(BookingsTest, UnknownUserWritesNothing) {
  const std::string id = NewUuid();
  // First an unknown passenger with the stored driver, then the stored passenger with an unknown
  // driver. Both attempts use the same booking identifier, so a row left by either would also make
  // the last creation fail.
  for (const auto& [passenger, driver] : {std::pair{NewUuid(), driver_}, std::pair{passenger_, NewUuid()}}) {
    auto answer = Post("/bookings", BookingJson(id, passenger, driver));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "\"PostBookings internal server error\"\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM " + schema_ + ".bookings WHERE booking_id = '" + id + "'"), "0");
  }
  // Its identifier stays free for the booking once its users are there.
  EXPECT_EQ(Post("/bookings", BookingJson(id, passenger_, driver_)).status, 201);
}

TEST_F(BookingsTest, GetStoredAndMissing) {
  const std::string id = NewUuid();
  ASSERT_EQ(Post("/bookings", BookingJson(id, passenger_, driver_)).status, 201);
  auto answer = Get("/bookings/" + id + "?operator=" + kOperatorA);
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto b = Json(answer.body).as_object();
  // Reading one booking gives an empty car, unlike the answer to its creation and the listing by
  // user, which carry the model and brand.
  EXPECT_EQ(boost::json::serialize(b["car"]), "{}");
  EXPECT_EQ(boost::json::serialize(b["price"]), R"({"type":"FREE"})");
  EXPECT_EQ(b["passengerPickupLat"].as_double(), 45.75);
  EXPECT_EQ(b["passengerPickupLng"].as_double(), 4.85);
  EXPECT_EQ(b["passengerPickupAddress"].as_string(), "Gare <Part-Dieu> & co");
  EXPECT_EQ(b["duration"].as_int64(), 754);
  EXPECT_EQ(b["distance"].as_int64(), 1);
  EXPECT_EQ(b["driver"].at("operator").as_string(), kOperatorA);

  auto missing = Get("/bookings/" + NewUuid() + "?operator=" + kOperatorA);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "\"no related data recheck your parameters\"\n");

  // With its driver gone, the booking is answered exactly like one that was never stored.
  Sql("DELETE FROM " + schema_ + ".drivers WHERE driver_id = '" + driver_ + "'");
  auto orphan = Get("/bookings/" + id + "?operator=" + kOperatorA);
  EXPECT_EQ(orphan.status, 400);
  EXPECT_EQ(orphan.body, "\"no related data recheck your parameters\"\n");
}

TEST_F(BookingsTest, PatchStatus) {
  const std::string id = NewUuid();
  ASSERT_EQ(Post("/bookings", BookingJson(id, passenger_, driver_)).status, 201);
  const std::string q = "?operator=" + kOperatorA;

  ::testing::internal::CaptureStdout();
  // The server runs inside the test process, so what it prints can be captured here. The three
  // requests go one after another, which fixes the order of the printed lines.
  auto cancelled = Patch("/bookings/" + id + q + "&status=CANCELLED&message=sorry");
  auto bad_id = Patch("/bookings/not-a-uuid" + q + "&status=CANCELLED");
  auto missing = Patch("/bookings/" + NewUuid() + q + "&status=CANCELLED");
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "\"Successful operation\"\n");
  EXPECT_EQ(Status(id), "CANCELLED");
  EXPECT_EQ(bad_id.status, 500);
  EXPECT_EQ(bad_id.body, "");
  // Even with nothing in the body, the answer is still declared as JSON.
  EXPECT_EQ(bad_id.Header("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "\"no related data recheck your params\"\n");
  // One line for each request, in order: `<nil>` for the change that succeeded, the length of
  // "not-a-uuid" (10 characters), then the lookup that found no row.
  EXPECT_EQ(out, "<nil>\ninvalid UUID length: 10\n" +
                     std::string("Postgresql Storage GetBooking Error getting bookingsql: no rows in result set\n"))
      << out;

  // An absent or unknown status is refused and the stored one kept.
  for (const std::string& status : {std::string(), std::string("&status="), std::string("&status=confirmed"),
                                    "&status=" + std::string(8000, 'x')}) {
    ::testing::internal::CaptureStdout();
    // A missing, an empty, a wrongly cased and an 8000-character status all get the same message.
    // The value sent is repeated neither in the answer nor in the printed line.
    auto refused = Patch("/bookings/" + id + q + status);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.status, 400) << status.substr(0, 20);
    const std::string unknown =
        "status must be one of INITIATED, WAITING_DRIVER_CONFIRMATION, "
        "WAITING_PASSENGER_CONFIRMATION, CONFIRMED, CANCELLED, "
        "COMPLETED_PENDING_VALIDATION, VALIDATED";
    EXPECT_EQ(refused.body, "\"" + unknown + "\"\n");
    EXPECT_EQ(out, unknown + "\n");
    EXPECT_EQ(Status(id), "CANCELLED");
  }
}

TEST_F(BookingsTest, FilterByUserAndStatus) {
  const std::string first = NewUuid(), second = NewUuid(), other = NewUuid();
  // The three bookings share both users and differ in status, so the status filter alone decides
  // between two results and one.
  ASSERT_EQ(Post("/bookings", BookingJson(first, passenger_, driver_, kOperatorA, "CONFIRMED")).status, 201);
  ASSERT_EQ(Post("/bookings", BookingJson(second, passenger_, driver_, kOperatorA, "CONFIRMED")).status, 201);
  ASSERT_EQ(Post("/bookings", BookingJson(other, passenger_, driver_, kOperatorA, "CANCELLED")).status, 201);
  const std::string q = "/bookings?operator=" + kOperatorA;

  auto answer = Get(q + "&filterType=driver&status=CONFIRMED&Id=" + driver_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto list = Json(answer.body).as_array();
  ASSERT_EQ(list.size(), 2u);
  // Compared as a set, so the test does not depend on the order of the listing.
  std::set<std::string> ids;
  for (const auto& b : list) {
    ids.insert(std::string(b.at("id").as_string()));
    EXPECT_EQ(boost::json::serialize(b.at("car")), R"({"model":"Zoe","brand":"Renault"})");
    EXPECT_EQ(b.at("status").as_string(), "CONFIRMED");
  }
  EXPECT_EQ(ids, (std::set<std::string>{first, second}));

  auto by_passenger = Get(q + "&filterType=passenger&status=CANCELLED&Id=" + passenger_);
  ASSERT_EQ(by_passenger.status, 200);
  EXPECT_EQ(Json(by_passenger.body).as_array().size(), 1u);

  // Unlike a status change, a listing does not refuse an unknown status: it matches nothing and
  // gives an empty array, not null.
  auto none = Get(q + "&filterType=driver&status=NO_SUCH&Id=" + driver_);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");

  // The filter type is case-sensitive, and an unknown one gives 500 with no body.
  auto capital = Get(q + "&filterType=Driver&status=CONFIRMED&Id=" + driver_);
  EXPECT_EQ(capital.status, 500);
  EXPECT_EQ(capital.body, "");
}

TEST_F(BookingsTest, Messages) {
  const std::string full =
      R"({"from":{"id":"a","operator":"o","alias":"x"},"to":{"id":"b","operator":"o","alias":"y"},"message":"hi","recipientCarpoolerType":"DRIVER","bookingId":"z"})";
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {full, 501, "\"PostConnections method not implemented\"\n"},
      {"", 422, "\"required field 'from' is zero value.\"\n"},
      {R"({"from":{"id":"a","operator":"o","alias":"x"},"to":{"id":"b","alias":"y"},"message":"hi","recipientCarpoolerType":"DRIVER"})",
       422, "\"required field 'operator' is zero value.\"\n"},
      {R"({"from":{"id":"a","extra":1}})", 400, ""},
      {"{", 400, ""},
  };
  // The checks run before the route reports that it is not implemented, so only the complete
  // message gets 501. Required fields are also checked inside `to`. An unknown field is refused
  // while reading: that case lacks `to` and `message` as well, yet gets 400 and not 422.
  for (const auto& c : cases) {
    auto answer = Send(port(), Call{"POST", "/messages", {}, c.body, true});
    EXPECT_EQ(answer.status, c.status) << c.body << " -> " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer);
    }
  }
}

// Bookings waiting on the routing server hold only workers of their own: even with more of them
// waiting than there are such workers, other requests are answered.
TEST_F(BookingsTest, SlowRoutingServerDoesNotDelayOtherRequests) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Holds each routing request until `release` is called, or for 15 seconds at most. Waiting on
  // the condition variable gives up `mu`, so many requests can be held at once. The time of 60 in
  // the reply is the duration expected of each booking at the end.
  routing_->SetHandler([&](const kindrel::testing::FakeRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(15), [&] { return released; });
    return kindrel::testing::FakeResponse{200, "application/json", R"({"trip":{"summary":{"time":60}}})"};
  });
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };

  // Taken from the default options, so the test keeps its meaning if the default changes, as long
  // as the fixture's server runs with that default.
  const size_t waiting = static_cast<size_t>(ServerOptions{}.routing_workers);
  std::atomic<int> bookings_done{0};
  std::vector<std::future<Answer>> bookings;
  // Four bookings more than there are routing workers. If a later assertion leaves the test early,
  // the futures wait for their threads when destroyed, and the 15-second limit in the handler lets
  // those threads end.
  for (size_t i = 0; i < waiting + 4; ++i)
    bookings.push_back(std::async(std::launch::async, [&] {
      auto answer = Post("/bookings", BookingJson(NewUuid(), passenger_, driver_));
      ++bookings_done;
      return answer;
    }));
  // Waits at most about ten seconds, less than the handler holds a request, so the first bookings
  // are still held when the last worker is reached.
  for (int i = 0; i < 1000 && routing_->RequestCount() < waiting; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(routing_->RequestCount(), waiting);

  // Sent while every routing worker is held. The identifier is unknown, so a 400 is the normal
  // answer; what matters is that it arrives while `bookings_done` is still 0.
  auto other = Get("/bookings/" + NewUuid() + "?operator=" + kOperatorA);
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(bookings_done, 0) << "the GET was answered only after a booking finished";
  release();
  // The four that found no free worker must be created too, with a duration like the others, so
  // waiting costs them nothing but time.
  for (auto& b : bookings) {
    auto created = b.get();
    EXPECT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(Json(created.body).at("duration").as_int64(), 60);
  }
}

// The client gives up while the routing server holds its booking: when the door gets to store it,
// nothing is written, so a retry makes no duplicate.
TEST_F(BookingsTest, CreationWhoseClientHasGoneStoresNothing) {
  std::mutex mu;
  std::condition_variable cv;
  // `reached` is set by the handler and awaited by the test; `gone` goes the other way. Both use
  // one condition variable, which works because each side waits on its own flag.
  bool reached = false, gone = false;
  routing_->SetHandler([&](const kindrel::testing::FakeRequest&) {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return gone; });
    return kindrel::testing::FakeResponse{200, "application/json", R"({"trip":{"summary":{"time":60}}})"};
  });
  const std::string id = NewUuid();
  const std::string body = BookingJson(id, passenger_, driver_);
  {
    // A raw connection, because `Post` would wait for the answer. The block ends the client's life
    // while its booking is still held.
    RawConnection client(port());
    ASSERT_TRUE(client.Send("POST /bookings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKeyA +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body));
    std::unique_lock lock(mu);
    // Leaving before the routing server has the request would test something else: the booking has
    // to be under way when its client goes.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return reached; }));
  }
  {
    std::lock_guard lock(mu);
    // Set after the client's block has ended, so the handler replies, and the booking moves on to
    // being stored, with the client already gone.
    gone = true;
    cv.notify_all();
  }
  // The request's log line shows that the server has finished with it. Counting rows sooner would
  // prove nothing, as there would be none yet in either case.
  auto logged = [&] {
    for (const auto& line : LogLines())
      if (line.find("POST /bookings PostBookings") != std::string::npos) return true;
    return false;
  };
  for (int i = 0; i < 2000 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(logged());
  EXPECT_EQ(Sql("SELECT count(*) FROM " + schema_ + ".bookings WHERE booking_id = '" + id + "'"), "0");
  // A client that stays is served as ever.
  EXPECT_EQ(Post("/bookings", body).status, 201);
}

}  // namespace
}  // namespace kindrel::rest::testing
