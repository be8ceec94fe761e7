// Events are written with the booking changes, in their transactions, for the operators concerned.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/event_records.hpp"
#include "events/storage_outbox.hpp"
#include "fixtures/fake_routing_server.hpp"
#include "storage_fixture.hpp"

namespace kindrel::events {
namespace {

using kindrel::testing::NewUuid;
using storage::testing::Layout;
using storage::testing::Sql;

// Recipients merges the operators of the booking, its passenger and its driver into a sorted list
// without repeats and leaves out the one given as changed_by: c, a, b changed by a gives b and c.
// The name internal-grpc is the exception and stays listed when it made the change itself, so
// internal-grpc, a, b changed by internal-grpc gives all three. An empty changed_by leaves nobody
// out, and a single operator that changes its own booking gives an empty list.
TEST(Recipients, AreTheOperatorsConcernedButTheOneThatMadeTheChange) {
  struct Case {
    std::string booking, passenger, driver, changed_by;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"a", "a", "b", "a", {"b"}},
      {"a", "a", "b", "b", {"a"}},
      {"a", "a", "a", "a", {}},
      {"c", "a", "b", "a", {"b", "c"}},
      {"a", "a", "b", "internal-grpc", {"a", "b"}},
      {"internal-grpc", "a", "b", "internal-grpc", {"a", "b", "internal-grpc"}},
      {"internal-grpc", "a", "internal-grpc", "a", {"internal-grpc"}},
      {"b", "a", "b", "", {"a", "b"}},
  };
  for (const auto& c : cases) {
    internal::Booking b;
    b.Operator = c.booking;
    b.Passenger.Operator = c.passenger;
    b.Driver.Operator = c.driver;
    EXPECT_EQ(Recipients(b, c.changed_by), c.expected)
        << c.booking << c.passenger << c.driver << " by " << c.changed_by;
  }
}

// A schema of the test's own, so that its operators' counters and events are its own too.
class Outbox : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    schema_ = std::make_unique<storage::testing::ScratchSchema>(pg_, GetParam());
    // The shipped layout already has the events tables, which is why OutboxAbsent has to drop
    // them; another layout gets them here from the migration, written for this schema's name.
    if (GetParam() != Layout::kShipped)
      Sql(pg_, kindrel::testing::SchemaFileSql("db/migrations/0003_events.sql", schema_->name()));
    setenv("ROUTING_VALHALLA_BASE_URL", routing_.BaseUrl().c_str(), 1);
    routing_.SetRouteTime(600);
    storage_ = storage::testing::OpenStorage(pg_, schema_->name());
    ASSERT_NE(storage_, nullptr);
    // Outbox() is null when the events tables are missing, so this stops the test early if the
    // migration above did not take.
    ASSERT_NE(storage_->Outbox(), nullptr);
    a_ = "a-" + NewUuid() + ".example";
    b_ = "b-" + NewUuid() + ".example";
    passenger_ = storage::testing::SamplePassenger();
    // The passenger belongs to a_ and the driver to b_, so a booking between them concerns two
    // operators and a change by one has the other to tell.
    passenger_.User.Operator = a_;
    driver_ = storage::testing::SampleDriver();
    driver_.User.Operator = b_;
    ASSERT_TRUE(storage_->CreatePassenger(passenger_));
    ASSERT_TRUE(storage_->CreateDriver(driver_));
  }

  // The booking's own operator is a_, which counts as the maker of the creation: CreateBooking
  // then writes an event for b_ and none for a_.
  internal::BookingRequest Request() const {
    auto r = storage::testing::SampleBooking(passenger_, driver_);
    r.Operator = a_;
    return r;
  }
  // recipient|id|kind|booking, one line per event, in the recipient's order.
  std::string EventsOf(const std::string& recipient) const {
    // The inner coalesce matters because a NULL booking_id would make the whole line NULL and
    // string_agg would skip it; the outer one turns "no rows" into an empty string that tests can
    // compare with.
    return Sql(pg_,
               "SELECT coalesce(string_agg(recipient || '|' || event_id || '|' || kind || '|' || "
               "coalesce(booking_id, ''), E'\\n' ORDER BY event_id), '') FROM " +
                   schema_->name() + ".events WHERE recipient = '" + recipient + "'");
  }
  std::string PayloadOf(const std::string& recipient, int id) const {
    return Sql(pg_, "SELECT payload FROM " + schema_->name() + ".events WHERE recipient = '" + recipient +
                        "' AND event_id = " + std::to_string(id));
  }

  kindrel::testing::FakeRoutingServer routing_;
  kindrel::testing::PgSettings pg_;
  std::unique_ptr<storage::testing::ScratchSchema> schema_;
  std::shared_ptr<const storage::postgresql::PostgresqlStorage> storage_;
  std::string a_, b_;
  internal::Passenger passenger_;
  internal::Driver driver_;
};

TEST_P(Outbox, CreationAndStatusChangesReachTheOtherOperatorsWithTheBookingAsReadBack) {
  const auto request = Request();
  ASSERT_TRUE(storage_->CreateBooking(request));
  EXPECT_EQ(EventsOf(a_), "");
  EXPECT_EQ(EventsOf(b_), b_ + "|1|booking.created|" + request.ID);
  // The booking is read back before the next change, since the payload holds the state at the time
  // of its own event and GetBooking gives the current one.
  auto stored = storage_->GetBooking(request.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(PayloadOf(b_, 1), BookingPayload(*stored));

  // The empty argument stands where a visibility check can go, and b_ is named as the one that
  // makes the change, so a_ alone is told.
  ASSERT_TRUE(storage_->UpdateBookingStatusBy(request.ID, "CONFIRMED", {}, b_));
  EXPECT_EQ(EventsOf(a_), a_ + "|1|booking.status_changed|" + request.ID);
  stored = storage_->GetBooking(request.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Status, "CONFIRMED");
  EXPECT_EQ(PayloadOf(a_, 1), BookingPayload(*stored));

  // The operator's own door tells both; each recipient's IDs go on from its own last one.
  ASSERT_TRUE(storage_->UpdateBookingStatus(request.ID, "CANCELLED"));
  EXPECT_EQ(EventsOf(a_),
            a_ + "|1|booking.status_changed|" + request.ID + "\n" + a_ + "|2|booking.status_changed|" + request.ID);
  EXPECT_EQ(EventsOf(b_),
            b_ + "|1|booking.created|" + request.ID + "\n" + b_ + "|2|booking.status_changed|" + request.ID);
  EXPECT_NE(PayloadOf(b_, 2).find("\"status\":\"CANCELLED\""), std::string::npos);
}

// Two creations fail before the one that succeeds, yet b_'s single event at the end has ID 1: a
// failed transaction takes back its step of the recipient's counter as well as its event.
TEST_P(Outbox, ChangesThatAreNotKeptLeaveNoEvent) {
  // Refused by the guard inside the transaction.
  auto refused = Request();
  auto guard = [](const internal::Passenger&, const internal::Driver&) -> Result<void> {
    return Fail(Error::NotAllowed("no"));
  };
  EXPECT_FALSE(storage_->CreateBooking(refused, guard));
  // Its driver is not stored.
  auto orphan = Request();
  orphan.Driver_id = NewUuid();
  EXPECT_FALSE(storage_->CreateBooking(orphan));
  // A repeated ID.
  auto once = Request();
  ASSERT_TRUE(storage_->CreateBooking(once));
  EXPECT_FALSE(storage_->CreateBooking(once));
  // A status change of a booking that is not stored, or that the caller may not see.
  EXPECT_FALSE(storage_->UpdateBookingStatusBy(NewUuid(), "CONFIRMED", {}, b_));
  // The booking exists, but the predicate answers false for it, and the change must then fail
  // without an event for either operator.
  EXPECT_FALSE(storage_->UpdateBookingStatusBy(
      once.ID, "CONFIRMED", [](const internal::Booking&) { return false; }, b_));
  EXPECT_EQ(EventsOf(a_), "");
  EXPECT_EQ(EventsOf(b_), b_ + "|1|booking.created|" + once.ID);
}

// Each of the 12 threads creates a booking and confirms it as a_, which makes two events for b_
// and 24 in all. A count of 24 with lowest ID 1 and highest 24 leaves no gap, as IDs do not repeat
// for a recipient.
TEST_P(Outbox, ConcurrentChangesGiveEachRecipientGaplessIncreasingIds) {
  constexpr int kBookings = 12;
  std::vector<internal::BookingRequest> requests(kBookings);
  // The requests are complete before a thread starts and the vector is not resized afterwards, so
  // the references the threads hold stay valid until the joins.
  for (auto& r : requests) r = Request();
  std::vector<std::thread> threads;
  for (auto& r : requests)
    threads.emplace_back([&] {
      EXPECT_TRUE(storage_->CreateBooking(r));
      EXPECT_TRUE(storage_->UpdateBookingStatusBy(r.ID, "CONFIRMED", {}, a_));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Sql(pg_, "SELECT count(*)::text || ' ' || min(event_id) || ' ' || max(event_id) FROM " + schema_->name() +
                         ".events WHERE recipient = '" + b_ + "'"),
            std::to_string(2 * kBookings) + " 1 " + std::to_string(2 * kBookings));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Outbox, ::testing::Values(Layout::kShipped, Layout::kVariant),
                         storage::testing::LayoutParamName);

TEST(OutboxAbsent, ADatabaseWithoutTheEventsTablesWorksAsBeforeAndSaysSo) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  storage::testing::ScratchSchema schema(pg, Layout::kShipped);
  // The counters go together with the events, which leaves a database as it was before the
  // migration.
  Sql(pg, "DROP TABLE " + schema.name() + ".events, " + schema.name() + ".event_counters");
  kindrel::testing::FakeRoutingServer routing;
  setenv("ROUTING_VALHALLA_BASE_URL", routing.BaseUrl().c_str(), 1);
  // The capture has to exist before OpenStorage, because the message looked for below is logged
  // while the storage opens.
  storage::testing::LogCapture logs;
  auto storage = storage::testing::OpenStorage(pg, schema.name());
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->Outbox(), nullptr);
  const auto messages = logs.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), std::string(kNoEventsTablesLog)), messages.end());
  auto passenger = storage::testing::SamplePassenger();
  auto driver = storage::testing::SampleDriver();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  const auto request = storage::testing::SampleBooking(passenger, driver);
  // Without an outbox the booking calls must still succeed and take effect; they just write no
  // events.
  ASSERT_TRUE(storage->CreateBooking(request));
  ASSERT_TRUE(storage->UpdateBookingStatusBy(request.ID, "CONFIRMED", {}, "x"));
  EXPECT_EQ(storage->GetBooking(request.ID)->Status, "CONFIRMED");
}

}  // namespace
}  // namespace kindrel::events
