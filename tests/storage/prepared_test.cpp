// Statements prepared once per connection keep giving the answers of unprepared ones when the
// tables change under them, alone or sent together in one exchange.
#include <gtest/gtest.h>

#include "storage/postgresql/messages.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

TEST(PreparedStatements, TablesChangedUnderThemStillGiveTheirAnswers) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  // One connection, so every read below finds the statements prepared by the ones before.
  auto storage = OpenStorage(pg, scratch.name(), "      max_connections: 1\n");
  ASSERT_NE(storage, nullptr);
  auto passenger = SamplePassenger();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(storage->GetPassenger(passenger.User.ID));

  // A column of another type: the plan kept for the prepared select no longer fits.
  Sql(pg, "ALTER TABLE " + scratch.name() + ".passengers ALTER COLUMN grade TYPE integer");
  for (int i = 0; i < 2; ++i) {
    auto read = storage->GetPassenger(passenger.User.ID);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->User.Grade, passenger.User.Grade);
  }

  // A table that is gone fails as an unprepared statement would, and works again once it is back.
  Sql(pg, "ALTER TABLE " + scratch.name() + ".passengers RENAME TO passengers_away");
  auto missing = storage->GetPassenger(passenger.User.ID);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(postgresql::kGetPassengerQueryFailed));
  EXPECT_TRUE(missing.error().Contains("does not exist")) << missing.error().message();
  Sql(pg, "ALTER TABLE " + scratch.name() + ".passengers_away RENAME TO passengers");
  auto back = storage->GetPassenger(passenger.User.ID);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->User.Alias, passenger.User.Alias);
}

// A booking is written and its users read in one exchange of prepared statements, inside its
// transaction: a plan that no longer fits fails that creation alone, and the next one prepares
// afresh instead of failing on the same connection for good.
TEST(PreparedStatements, ABookingCreationAfterATableChangeWorksAgain) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  auto storage = OpenStorage(pg, scratch.name(), "      max_connections: 1\n");
  ASSERT_NE(storage, nullptr);
  auto passenger = SamplePassenger();
  auto driver = SampleDriver();
  ASSERT_TRUE(storage->CreatePassenger(passenger));
  ASSERT_TRUE(storage->CreateDriver(driver));
  ASSERT_TRUE(storage->CreateBooking(SampleBooking(passenger, driver)));

  Sql(pg, "ALTER TABLE " + scratch.name() + ".passengers ALTER COLUMN grade TYPE integer");
  (void)storage->CreateBooking(SampleBooking(passenger, driver));
  for (int i = 0; i < 2; ++i) {
    const auto request = SampleBooking(passenger, driver);
    auto created = storage->CreateBooking(request);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->Passenger.User.Grade, passenger.User.Grade);
    EXPECT_EQ(CountRows(pg, scratch.name(), "bookings", "booking_id", request.ID), 1);
  }
}

// A creation refused on the way (its passenger is missing) leaves nothing behind, and the
// connection it ran on serves the next creation.
TEST(PreparedStatements, ARefusedCreationLeavesNoRowAndAUsableConnection) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  auto storage = OpenStorage(pg, scratch.name(), "      max_connections: 1\n");
  ASSERT_NE(storage, nullptr);
  auto passenger = SamplePassenger();
  auto driver = SampleDriver();
  ASSERT_TRUE(storage->CreateDriver(driver));
  const auto orphan = SampleBooking(passenger, driver);
  auto refused = storage->CreateBooking(orphan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(CountRows(pg, scratch.name(), "bookings", "booking_id", orphan.ID), 0);

  ASSERT_TRUE(storage->CreatePassenger(passenger));
  const auto duplicate = SampleBooking(passenger, driver);
  ASSERT_TRUE(storage->CreateBooking(duplicate));
  auto again = storage->CreateBooking(duplicate);  // the same ID: the insert itself fails
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), ErrorCode::kAlreadyExists) << again.error().message();
  const auto next = SampleBooking(passenger, driver);
  ASSERT_TRUE(storage->CreateBooking(next));
  EXPECT_EQ(CountRows(pg, scratch.name(), "bookings", "booking_id", next.ID), 1);
}

}  // namespace
}  // namespace kindrel::storage::testing
