// Statements prepared once per connection keep giving the answers of unprepared ones when the
// tables change under them.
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

}  // namespace
}  // namespace kindrel::storage::testing
