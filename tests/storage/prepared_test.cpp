// Statements prepared once per connection keep giving the answers of unprepared ones when the
// tables change under them, alone or sent together in one exchange.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "storage/postgresql/messages.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

// A storage of one connection on a schema of its own, so that every statement finds the ones
// before it prepared and tables can be changed under them.
class PreparedStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    scratch_.emplace(pg_, Layout::kShipped);
    storage_ = OpenStorage(pg_, scratch_->name(), "      max_connections: 1\n");
    ASSERT_NE(storage_, nullptr);
  }
  void Alter(const std::string& table, const std::string& change) {
    Sql(pg_, "ALTER TABLE " + scratch_->name() + "." + table + " " + change);
  }
  int Bookings(const std::string& id) const { return CountRows(pg_, scratch_->name(), "bookings", "booking_id", id); }

  const kindrel::testing::PgSettings pg_ = kindrel::testing::TestPostgres();
  std::optional<ScratchSchema> scratch_;
  std::shared_ptr<const postgresql::PostgresqlStorage> storage_;
  internal::Passenger passenger_ = SamplePassenger();
  internal::Driver driver_ = SampleDriver();
};

TEST_F(PreparedStatements, TablesChangedUnderThemStillGiveTheirAnswers) {
  ASSERT_TRUE(storage_->CreatePassenger(passenger_));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(storage_->GetPassenger(passenger_.User.ID));

  // A column of another type: the plan kept for the prepared select no longer fits.
  Alter("passengers", "ALTER COLUMN grade TYPE integer");
  for (int i = 0; i < 2; ++i) {
    auto read = storage_->GetPassenger(passenger_.User.ID);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->User.Grade, passenger_.User.Grade);
  }

  // A table that is gone fails as an unprepared statement would, and works again once it is back.
  Alter("passengers", "RENAME TO passengers_away");
  auto missing = storage_->GetPassenger(passenger_.User.ID);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(postgresql::kGetPassengerQueryFailed));
  EXPECT_TRUE(missing.error().Contains("does not exist")) << missing.error().message();
  Alter("passengers_away", "RENAME TO passengers");
  auto back = storage_->GetPassenger(passenger_.User.ID);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->User.Alias, passenger_.User.Alias);
}

// A booking is written and its users read in one exchange of prepared statements, inside its
// transaction: a plan that no longer fits fails that creation alone, and the next one prepares
// afresh instead of failing on the same connection for good.
TEST_F(PreparedStatements, ABookingCreationAfterATableChangeWorksAgain) {
  ASSERT_TRUE(storage_->CreatePassenger(passenger_));
  ASSERT_TRUE(storage_->CreateDriver(driver_));
  ASSERT_TRUE(storage_->CreateBooking(SampleBooking(passenger_, driver_)));

  Alter("passengers", "ALTER COLUMN grade TYPE integer");
  (void)storage_->CreateBooking(SampleBooking(passenger_, driver_));
  for (int i = 0; i < 2; ++i) {
    const auto request = SampleBooking(passenger_, driver_);
    auto created = storage_->CreateBooking(request);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->Passenger.User.Grade, passenger_.User.Grade);
    EXPECT_EQ(Bookings(request.ID), 1);
  }
}

// A creation refused on the way (its passenger_ is missing) leaves nothing behind, and the
// connection it ran on serves the next creation.
TEST_F(PreparedStatements, ARefusedCreationLeavesNoRowAndAUsableConnection) {
  ASSERT_TRUE(storage_->CreateDriver(driver_));
  const auto orphan = SampleBooking(passenger_, driver_);
  auto refused = storage_->CreateBooking(orphan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Bookings(orphan.ID), 0);

  ASSERT_TRUE(storage_->CreatePassenger(passenger_));
  const auto duplicate = SampleBooking(passenger_, driver_);
  ASSERT_TRUE(storage_->CreateBooking(duplicate));
  auto again = storage_->CreateBooking(duplicate);  // the same ID: the insert itself fails
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), ErrorCode::kAlreadyExists) << again.error().message();
  const auto next = SampleBooking(passenger_, driver_);
  ASSERT_TRUE(storage_->CreateBooking(next));
  EXPECT_EQ(Bookings(next.ID), 1);
}

}  // namespace
}  // namespace kindrel::storage::testing
