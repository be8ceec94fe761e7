#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "storage_fixture.hpp"
#include "utils/utils.hpp"

namespace kindrel::storage::testing {
namespace {

// Monday 1 January 2024, 09:30:00 UTC.
constexpr int64_t kMonday0930 = 1704101400;
// Midday and midnight of 1 January both have to match a search at 09:30 on that day: a punctual
// slot's date picks the day, and its two clock times decide the rest.
constexpr int64_t kJan1Noon = 1704110400;
constexpr int64_t kJan2Noon = 1704196800;
constexpr double kLat = 45.75, kLon = 4.85;

// The availabilities type is left as SampleDriver sets it, so these drivers are matched by weekday
// only as long as the sample is of the regular type.
internal::Driver Regular(std::vector<internal::RegularAvailabilities> slots) {
  internal::Driver d = SampleDriver();
  d.RegularAvailabilities = std::move(slots);
  return d;
}

internal::Driver Punctual(std::vector<internal::PunctualAvailabilities> slots) {
  internal::Driver d = SampleDriver();
  d.AvailabilitiesType = std::string(internal::kPunctual);
  d.PunctualAvailabilities = std::move(slots);
  return d;
}

// `km` north of the departure point, give or take the last digits.
internal::FeaturePtr PointNorth(double km) { return internal::NewPoint(kLat + km / 111.19492664455873, kLon, "n"); }

// Each search runs on a schema of its own, so that the result is exactly the drivers written here.
class Journeys : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    // The schema has to exist before the storage opens on it. Members are destroyed in reverse
    // order of declaration, so storage_ lets go of its share before scratch_ is destroyed; keep
    // that order of the fields.
    scratch_.emplace(pg_, GetParam());
    storage_ = OpenStorage(pg_, scratch_->name());
    ASSERT_NE(storage_, nullptr);
  }
  void Add(const std::string& label, internal::Driver d) {
    // A failed ASSERT leaves Add but not the calling test. The label is then not recorded, so the
    // comparison with the expected map fails too.
    ASSERT_TRUE(storage_->CreateDriver(d)) << label;
    labels_[d.User.ID] = label;
  }
  // How often each label is in the result; every label absent counts 0.
  std::map<std::string, int> Found(const std::vector<internal::Driver>& drivers) {
    std::map<std::string, int> counts;
    for (const auto& [id, label] : labels_) counts[label] = 0;
    // The count is checked before labels_ is indexed, since operator[] would insert an empty
    // label. A driver that Add never stored gets an "unknown" key, which makes the maps differ
    // instead of going unnoticed.
    for (const auto& d : drivers) counts[labels_.count(d.User.ID) ? labels_[d.User.ID] : "unknown " + d.User.ID]++;
    return counts;
  }

  kindrel::testing::PgSettings pg_;
  std::optional<ScratchSchema> scratch_;
  std::shared_ptr<const postgresql::PostgresqlStorage> storage_;
  std::map<std::string, std::string> labels_;
};

TEST_P(Journeys, SlotsAreMatchedByLocalDayAndTime) {
  Add("mon 9-10", Regular({{"MON", "9:00 AM", "10:00 AM"}}));
  Add("Tue 9-10", Regular({{"Tue", "9:00 AM", "10:00 AM"}}));
  Add("Monday 9-10", Regular({{"Monday", "9:00 AM", "10:00 AM"}}));
  Add("mon 9:30-9:30", Regular({{"mon", "9:30 AM", "9:30 AM"}}));
  Add("mon 9:31-11", Regular({{"Mon", "9:31 AM", "11:00 AM"}}));
  Add("mon 8-9:30", Regular({{"Mon", "08:00 AM", "9:30 AM"}}));
  Add("mon 10pm-2am", Regular({{"Mon", "10:00 PM", "2:00 AM"}}));
  Add("two slots",
      Regular({{"Mon", "9:00 AM", "10:00 AM"}, {"Tue", "9:00 AM", "10:00 AM"}, {"MON", "12:00 AM", "11:59 AM"}}));
  Add("bad times on tue", Regular({{"Tue", "9:00", "later"}, {"Mon", "9:00 AM", "9:45 AM"}}));
  Add("jan 1", Punctual({{kJan1Noon, "9:00 AM", "10:00 AM"}}));
  Add("jan 1 midnight", Punctual({{1704067200, "9:00 AM", "10:00 AM"}}));
  Add("jan 2", Punctual({{kJan2Noon, "9:00 AM", "10:00 AM"}}));
  Add("utc+2 mon 11-12", Regular({{"MON", "11:00 AM", "12:00 PM"}}));
  Add("no departure", [] {
    auto d = Regular({{"MON", "9:00 AM", "10:00 AM"}});
    d.Driver_departure_address = nullptr;
    return d;
  }());
  // Written by something else than the storage: an unknown type is simply never found.
  {
    auto d = Regular({{"MON", "9:00 AM", "10:00 AM"}});
    Add("weekly type", d);
    Sql(pg_, "UPDATE " + scratch_->name() + ".drivers SET availabilities_type = 'WEEKLY' WHERE driver_id = '" +
                 d.User.ID + "'");
  }

  auto all = storage_->GetAllDrivers(kMonday0930);
  ASSERT_TRUE(all) << all.error().message();
  const std::map<std::string, int> expected{
      {"mon 9-10", 1},       {"Tue 9-10", 0},     {"Monday 9-10", 0},     {"mon 9:30-9:30", 1},    {"mon 9:31-11", 0},
      {"mon 8-9:30", 1},     {"mon 10pm-2am", 0}, {"two slots", 2},       {"bad times on tue", 1}, {"jan 1", 1},
      {"jan 1 midnight", 1}, {"jan 2", 0},        {"utc+2 mon 11-12", 0}, {"no departure", 1},     {"weekly type", 0}};
  EXPECT_EQ(Found(*all), expected);

  // The sample drivers leave from the departure point itself: all found, but for the one without departure.
  auto journeys = storage_->DriverJourneys(*internal::NewPoint(kLat, kLon, "here"), kMonday0930);
  ASSERT_TRUE(journeys) << journeys.error().message();
  auto expected_journeys = expected;
  expected_journeys["no departure"] = 0;
  EXPECT_EQ(Found(*journeys), expected_journeys);
  // A driver with two matching slots is listed twice, at adjacent places.
  for (size_t i = 0; i < journeys->size(); ++i) {
    if (labels_[(*journeys)[i].User.ID] != "two slots") continue;
    ASSERT_LT(i + 1, journeys->size());
    EXPECT_EQ((*journeys)[i + 1].User.ID, (*journeys)[i].User.ID);
    EXPECT_EQ((*journeys)[i].RegularAvailabilities.size(), 3u);
    break;
  }

  {
    // Two hours east the same instant is 11:30 on that Monday, local time.
    LocalZone east("<+02>-2");
    auto shifted = storage_->GetAllDrivers(kMonday0930);
    ASSERT_TRUE(shifted) << shifted.error().message();
    auto found = Found(*shifted);
    EXPECT_EQ(found["utc+2 mon 11-12"], 1);
    EXPECT_EQ(found["mon 9-10"], 0);
    EXPECT_EQ(found["two slots"], 1);  // only the 12:00 AM to 11:59 AM slot
    EXPECT_EQ(found["jan 1"], 0);
  }
}

// The distance loses its fraction before it is compared with the radius: 10.99 km becomes 10 and
// is within radius 10, 11.0001 km becomes 11 and is not. The assertions check first that the
// computed points fall on the intended side of the kilometre.
TEST_P(Journeys, RadiusIsCutToWholeKilometres) {
  // The distances sit inside the kilometre that the case is about.
  ASSERT_EQ(static_cast<int64_t>(utils::Haversine(kLat, kLon, PointNorth(10.99)->Lat(), kLon)), 10);
  ASSERT_EQ(static_cast<int64_t>(utils::Haversine(kLat, kLon, PointNorth(11.0001)->Lat(), kLon)), 11);
  auto at = [](double km, int32_t radius) {
    auto d = Regular({{"MON", "9:00 AM", "10:00 AM"}});
    d.Driver_departure_address = km == 0 ? internal::NewPoint(kLat, kLon, "same") : PointNorth(km);
    d.Radius = radius;
    return d;
  };
  Add("10.99 km, radius 10", at(10.99, 10));
  Add("11.0 km, radius 10", at(11.0001, 10));
  Add("1 km, radius -5", at(1, -5));
  // Distance zero is found even with a negative radius, so a plain "distance <= radius" would not
  // pass here.
  Add("same point, radius -5", at(0, -5));
  auto journeys = storage_->DriverJourneys(*internal::NewPoint(kLat, kLon, "here"), kMonday0930);
  ASSERT_TRUE(journeys) << journeys.error().message();
  EXPECT_EQ(Found(*journeys), (std::map<std::string, int>{{"10.99 km, radius 10", 1},
                                                          {"11.0 km, radius 10", 0},
                                                          {"1 km, radius -5", 0},
                                                          {"same point, radius -5", 1}}));
}

TEST_P(Journeys, EmptyTableGivesNoDrivers) {
  auto all = storage_->GetAllDrivers(kMonday0930);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto journeys = storage_->DriverJourneys(*internal::NewPoint(kLat, kLon, ""), kMonday0930);
  ASSERT_TRUE(journeys);
  EXPECT_TRUE(journeys->empty());
}

// A slot on the searched day is parsed before it is compared, so a bad time fails the whole search
// even at 21:30, twelve hours later and outside the slot. The message must name the offending time
// exactly, whether it is the start or the end.
TEST_P(Journeys, UnreadableTimesOnTheDepartureDayFailTheSearch) {
  struct Case {
    internal::Driver driver;
    std::string error;
  };
  const Case cases[] = {
      {Regular({{"Mon", "9:00", "10:00 AM"}}), R"(parsing time "9:00" as "3:04 PM": cannot parse "" as "PM")"},
      {Regular({{"MON", "9:00 am", "10:00 am"}}), R"(parsing time "9:00 am" as "3:04 PM": cannot parse "am" as "PM")"},
      {Regular({{"mon", "9:00 AM", "13:00 PM"}}), R"(parsing time "13:00 PM": hour out of range)"},
      {Punctual({{kJan1Noon, "9:00 AM", "10:00 AMx"}}), R"(parsing time "10:00 AMx": extra text: "x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(storage_->CreateDriver(c.driver));
    for (int64_t date : {kMonday0930, kMonday0930 + 12 * 3600}) {
      auto all = storage_->GetAllDrivers(date);
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().message(), c.error);
    }
    EXPECT_FALSE(storage_->DriverJourneys(*internal::NewPoint(kLat, kLon, ""), kMonday0930));
    // On another day the same slot does no harm.
    EXPECT_TRUE(storage_->GetAllDrivers(kJan2Noon));
    // Empties the table for the next case; a leftover bad slot on the same day could fail the
    // search with the previous message.
    Sql(pg_, "DELETE FROM " + scratch_->name() + ".drivers");
  }
}

// A bounded search keeps the first journeys up to its bound, a driver's copies counted one by one,
// and tells that it cut; a search within its bound is the whole answer. A row that breaks the
// search still breaks it, wherever the bound falls.
TEST_P(Journeys, ABoundedSearchKeepsTheFirstJourneysAndTellsItCut) {
  Add("one slot", Regular({{"MON", "9:00 AM", "10:00 AM"}}));
  Add("two slots", Regular({{"MON", "9:00 AM", "10:00 AM"}, {"mon", "8:00 AM", "11:00 AM"}}));
  Add("another", Regular({{"MON", "9:00 AM", "10:00 AM"}}));
  const auto departure = internal::NewPoint(kLat, kLon, "");
  auto whole = storage_->DriverJourneys(*departure, kMonday0930);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->size(), 4u);
  for (size_t most : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(most);
    auto search = storage_->DriverJourneysUpTo(*departure, kMonday0930, most);
    ASSERT_TRUE(search) << search.error().message();
    ASSERT_EQ(search->drivers.size(), std::min<size_t>(most, 4));
    EXPECT_EQ(search->cut, most < 4);
    // The same journeys as the whole answer's first ones; the storage's order is free, the count of
    // each driver is not.
    std::map<std::string, int> found = Found(search->drivers);
    int listed = 0;
    for (const auto& [label, count] : found) {
      EXPECT_LE(count, label == "two slots" ? 2 : 1) << label;
      listed += count;
    }
    EXPECT_EQ(listed, static_cast<int>(std::min<size_t>(most, 4)));
  }
  ASSERT_TRUE(storage_->CreateDriver(Regular({{"Mon", "9:00", "10:00 AM"}})));
  for (size_t most : {size_t{1}, size_t{100}}) {
    auto broken = storage_->DriverJourneysUpTo(*departure, kMonday0930, most);
    ASSERT_FALSE(broken) << most;
    EXPECT_EQ(broken.error().message(), R"(parsing time "9:00" as "3:04 PM": cannot parse "" as "PM")");
  }
}

// Each TEST_P above runs once per layout, so both layouts must give the same results.
INSTANTIATE_TEST_SUITE_P(Layouts, Journeys, ::testing::Values(Layout::kShipped, Layout::kVariant), LayoutParamName);

// Text columns let a row hold what no JSON reader accepts.
TEST(JourneysBrokenRows, OneUndecodableRowFailsEverySearch) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kLoose);
  auto storage = OpenStorage(pg, scratch.name());
  ASSERT_NE(storage, nullptr);
  // Fifty sound rows surround the broken one, so the test shows that the search fails as a whole
  // instead of returning the rows it could read.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(storage->CreateDriver(Regular({{"MON", "9:00 AM", "10:00 AM"}})));
  auto good = storage->GetAllDrivers(kMonday0930);
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 50u);

  for (const char* column : {"car", "preferences", "driver_departure_route", "availabilities"}) {
    SCOPED_TRACE(column);
    // Saturday is none of the days searched below (Monday, Tuesday, and Thursday 1 January 1970
    // for date 0). The failure therefore comes from decoding the row, not from matching its slot.
    auto broken = Regular({{"SAT", "9:00 AM", "10:00 AM"}});
    ASSERT_TRUE(storage->CreateDriver(broken));
    Sql(pg, "UPDATE " + scratch.name() + ".drivers SET " + column + " = 'not json' WHERE driver_id = '" +
                broken.User.ID + "'");
    for (int64_t date : {kMonday0930, kJan2Noon, int64_t{0}}) {
      auto all = storage->GetAllDrivers(date);
      EXPECT_FALSE(all);
      EXPECT_FALSE(storage->DriverJourneys(*internal::NewPoint(kLat, kLon, ""), date));
    }
    Sql(pg, "DELETE FROM " + scratch.name() + ".drivers WHERE driver_id = '" + broken.User.ID + "'");
    // Mended: the same storage searches again.
    auto mended = storage->GetAllDrivers(kMonday0930);
    ASSERT_TRUE(mended) << mended.error().message();
    EXPECT_EQ(mended->size(), 50u);
  }
}

}  // namespace
}  // namespace kindrel::storage::testing
