// The journey search answered from the search index against the same search reading the whole
// table, on random tables and after writes of every kind between searches.

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage_fixture.hpp"
#include "support/clock.hpp"

namespace kindrel::storage::testing {
namespace {

using Drivers = Result<std::vector<internal::Driver>>;
constexpr auto kLoadWait = std::chrono::seconds(20);

// Daylight-saving changes of 2024: Paris on 31 March and 27 October, New York on 10 March and
// 3 November.
constexpr int64_t kClockChanges[] = {1711846800, 1729990800, 1710054000, 1730613600};
constexpr std::array<std::array<double, 2>, 3> kCities = {{{45.75, 4.85}, {48.85, 2.35}, {43.30, 5.37}}};

// Random drivers, departures and instants around the clock changes, with points shared on purpose
// so that exact point equality is met.
class RandomTable {
 public:
  explicit RandomTable(uint64_t seed) : rng_(seed) {}

  internal::Driver Driver() {
    internal::Driver d = SampleDriver();
    d.User.LastName = "L" + std::to_string(Pick(1000000));
    const auto [lat, lon] = Point();
    d.Driver_departure_address = internal::NewPoint(lat, lon, "a");
    static constexpr int32_t kRadii[] = {-5, 1, 3, 5, 10, 20, 30};
    d.Radius = kRadii[Pick(7)];
    const int slots = 1 + static_cast<int>(Pick(3));
    if (Pick(2) == 0) {
      static constexpr const char* kDays[] = {"MON", "Tue", "wed", "THU", "Fri", "sat", "SUN", "Monday", "mon"};
      d.RegularAvailabilities.clear();
      for (int i = 0; i < slots; ++i) {
        auto [start, end] = Times();
        d.RegularAvailabilities.push_back({kDays[Pick(9)], start, end});
      }
      if (Pick(4) == 0) d.RegularAvailabilities.push_back(d.RegularAvailabilities.front());  // matched twice
    } else {
      d.AvailabilitiesType = std::string(internal::kPunctual);
      for (int i = 0; i < slots; ++i) {
        auto [start, end] = Times();
        d.PunctualAvailabilities.push_back({Instant(), start, end});
      }
      if (Pick(4) == 0) d.PunctualAvailabilities.push_back(d.PunctualAvailabilities.front());
    }
    return d;
  }

  // A point near a city, or one of the few points that drivers and departures share.
  std::array<double, 2> Point() {
    const auto& city = kCities[Pick(kCities.size())];
    if (Pick(5) == 0) return {city[0] + 0.01 * static_cast<double>(Pick(3)), city[1]};
    std::normal_distribution<double> spread(0, 0.15);
    return {city[0] + spread(rng_), city[1] + spread(rng_)};
  }

  // Within two days of a clock change, to the second.
  int64_t Instant() { return kClockChanges[Pick(4)] - 2 * 86400 + static_cast<int64_t>(Pick(4 * 86400)); }

  std::pair<std::string, std::string> Times() {
    const int start = static_cast<int>(Pick(24 * 60));
    const int end = Pick(8) == 0 ? static_cast<int>(Pick(24 * 60))
                                 : std::min(24 * 60 - 1, start + 60 + static_cast<int>(Pick(600)));
    return {clock::FormatKitchen({start}), clock::FormatKitchen({end})};
  }

  uint64_t Pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
};

std::string Signature(const internal::Driver& d) {
  const auto* p = d.Driver_departure_address.get();
  return d.User.ID + "|" + d.User.LastName + "|" + std::to_string(d.Radius) + "|" + d.AvailabilitiesType + "|" +
         std::to_string(d.RegularAvailabilities.size()) + "|" + std::to_string(d.PunctualAvailabilities.size()) + "|" +
         (p != nullptr ? std::to_string(p->Lat()) + "," + std::to_string(p->Lon()) : "-");
}

std::vector<std::string> Multiset(const std::vector<internal::Driver>& drivers) {
  std::vector<std::string> out;
  for (const auto& d : drivers) out.push_back(Signature(d));
  std::sort(out.begin(), out.end());
  return out;
}

// Every driver listed more than once is listed at adjacent places.
bool RepeatsAdjacent(const std::vector<internal::Driver>& drivers) {
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < drivers.size(); ++i) {
    auto [it, first] = last.try_emplace(drivers[i].User.ID, i);
    if (!first && it->second + 1 != i) return false;
    it->second = i;
  }
  return true;
}

// A connection of the test's own, for transactions left open and for COPY.
class Connection {
 public:
  explicit Connection(const kindrel::testing::PgSettings& pg) : conn_(PQconnectdb(pg.ConnInfo().c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~Connection() { PQfinish(conn_); }
  void Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn_);
    PQclear(r);
  }
  std::string CopyOut(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COPY_OUT) << PQerrorMessage(conn_);
    PQclear(r);
    std::string data;
    char* line = nullptr;
    int n;
    while ((n = PQgetCopyData(conn_, &line, 0)) > 0) {
      data.append(line, static_cast<size_t>(n));
      PQfreemem(line);
    }
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    return data;
  }
  void CopyIn(const std::string& sql, const std::string& data) {
    PGresult* r = PQexec(conn_, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COPY_IN) << PQerrorMessage(conn_);
    PQclear(r);
    EXPECT_EQ(PQputCopyData(conn_, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(PQputCopyEnd(conn_, nullptr), 1);
    while (PGresult* rest = PQgetResult(conn_)) {
      EXPECT_EQ(PQresultStatus(rest), PGRES_COMMAND_OK) << PQresultErrorMessage(rest);
      PQclear(rest);
    }
  }

 private:
  PGconn* conn_;
};

// One table searched by two storages: one answers from its index, the other reads the table.
class SearchIndexTest : public ::testing::TestWithParam<Layout> {
 protected:
  void Open(uint64_t seed) {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    random_.emplace(seed);
    indexed_.reset();
    scan_.reset();
    scratch_.reset();
    scratch_.emplace(pg_, GetParam());
    table_ = scratch_->name() + ".drivers";
    indexed_ = OpenStorage(pg_, scratch_->name(), "      search_index: true\n");
    scan_ = OpenStorage(pg_, scratch_->name(), "      search_index: false\n");
    ASSERT_NE(indexed_, nullptr);
    ASSERT_NE(scan_, nullptr);
    ASSERT_TRUE(indexed_->WaitForSearchIndex(kLoadWait));
  }

  // Both ways give the same answer, or the same failure; gives whether it was a failure.
  bool Compare(const internal::Feature& departure, int64_t date) {
    const Drivers indexed = indexed_->DriverJourneys(departure, date);
    const Drivers scanned = scan_->DriverJourneys(departure, date);
    EXPECT_EQ(indexed.has_value(), scanned.has_value())
        << date << ": " << (indexed ? "found" : indexed.error().message()) << " vs "
        << (scanned ? "found" : scanned.error().message());
    if (!indexed || !scanned) {
      if (!indexed && !scanned) {
        EXPECT_EQ(indexed.error().message(), scanned.error().message());
      }
      return true;
    }
    EXPECT_EQ(Multiset(*indexed), Multiset(*scanned)) << "at " << date;
    EXPECT_TRUE(RepeatsAdjacent(*indexed));
    if (!indexed->empty()) ++found_;
    return false;
  }

  // `n` random searches compared; gives how many failed.
  int CompareSearches(int n) {
    int failed = 0;
    for (int i = 0; i < n; ++i) {
      const auto [lat, lon] = random_->Point();
      failed += Compare(*internal::NewPointWithoutProperties(lat, lon), random_->Instant()) ? 1 : 0;
    }
    return failed;
  }

  // Searches are answered from the index again after whatever the last write made it do.
  void CompareAfterWrite(const std::string& write) {
    SCOPED_TRACE(write);
    EXPECT_EQ(CompareSearches(15), 0);
    ASSERT_TRUE(indexed_->WaitForSearchIndex(kLoadWait));
    const uint64_t before = indexed_->JourneySearches().from_index;
    EXPECT_EQ(CompareSearches(15), 0);
    EXPECT_EQ(indexed_->JourneySearches().from_index, before + 15);
  }

  std::string RandomRows(int n) {
    return " WHERE driver_id IN (SELECT driver_id FROM " + table_ + " ORDER BY random() LIMIT " + std::to_string(n) +
           ")";
  }

  kindrel::testing::PgSettings pg_;
  std::optional<RandomTable> random_;
  std::optional<ScratchSchema> scratch_;
  std::string table_;
  std::shared_ptr<const postgresql::PostgresqlStorage> indexed_, scan_;
  int found_ = 0;
};

TEST_P(SearchIndexTest, RandomTablesAndWritesOfEveryKindGiveTheFullScanAnswer) {
  for (const char* zone : {"Europe/Paris", "America/New_York"}) {
    SCOPED_TRACE(zone);
    LocalZone local(zone);
    Open(std::hash<std::string>()(zone));
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<internal::Driver> drivers;
    for (int i = 0; i < 150; ++i) {
      drivers.push_back(random_->Driver());
      ASSERT_TRUE(indexed_->CreateDriver(drivers.back()));
    }
    CompareAfterWrite("published through the indexed storage");
    // Drivers leave from the searched point itself, with any radius.
    for (int i = 0; i < 20; ++i) {
      const auto& d = drivers[random_->Pick(drivers.size())];
      Compare(*d.Driver_departure_address,
              d.PunctualAvailabilities.empty() ? random_->Instant() : d.PunctualAvailabilities[0].Date);
    }

    for (int i = 0; i < 10; ++i) {
      auto again = random_->Driver();
      again.User.ID = drivers[random_->Pick(drivers.size())].User.ID;
      ASSERT_TRUE(scan_->CreateDriver(again));  // another instance re-publishes
      ASSERT_TRUE(scan_->CreateDriver(random_->Driver()));
    }
    CompareAfterWrite("written through another storage");

    Sql(pg_,
        "INSERT INTO " + table_ +
            " SELECT gen_random_uuid(), driver_departure_route, driver_radius, last_name, "
            "first_name, grade, alias, picture, verified_identity, preferences, availabilities_type, availabilities, "
            "operator, car FROM " +
            table_ + RandomRows(10));
    CompareAfterWrite("INSERT");
    Sql(pg_, "UPDATE " + table_ + " SET driver_radius = driver_radius + 9" + RandomRows(10));
    Sql(pg_, "UPDATE " + table_ + " SET availabilities_type = 'WEEKLY'" + RandomRows(5));
    Sql(pg_, "UPDATE " + table_ + " SET driver_departure_route = (SELECT driver_departure_route FROM " + table_ +
                 " ORDER BY random() LIMIT 1)" + RandomRows(10));
    CompareAfterWrite("UPDATE");
    Sql(pg_, "DELETE FROM " + table_ + RandomRows(15));
    CompareAfterWrite("DELETE");
    {
      Connection c(pg_);
      const std::string rows = c.CopyOut("COPY " + table_ + " TO STDOUT");
      c.Exec("TRUNCATE " + table_);
      EXPECT_EQ(CompareSearches(5), 0);
      c.CopyIn("COPY " + table_ + " FROM STDIN", rows);
    }
    CompareAfterWrite("TRUNCATE and COPY");

    // Rows that no search gets past, of every kind, one at a time; each makes every search fail
    // with the same error both ways, until it is gone.
    std::vector<std::pair<std::string, std::string>> broken = {
        {"car", "'[1]'"},
        {"preferences", "'\"yes\"'"},
        {"driver_departure_route", "'{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":\"x\"}}'"},
        {"availabilities", "'{\"dayOfWeek\":\"MON\"}'"},
    };
    if (GetParam() == Layout::kLoose)
      for (const char* column : {"car", "preferences", "driver_departure_route", "availabilities"})
        broken.emplace_back(column, "'not json'");
    for (const auto& [column, value] : broken) {
      SCOPED_TRACE(column + " = " + value);
      auto row = random_->Driver();
      ASSERT_TRUE(scan_->CreateDriver(row));
      Sql(pg_, "UPDATE " + table_ + " SET " + column + " = " + value + " WHERE driver_id = '" + row.User.ID + "'");
      EXPECT_EQ(CompareSearches(5), 5);
      Sql(pg_, "DELETE FROM " + table_ + " WHERE driver_id = '" + row.User.ID + "'");
      EXPECT_EQ(CompareSearches(5), 0);
    }

    // Unreadable times fail the searches of their day only.
    auto bad_weekly = random_->Driver();
    bad_weekly.AvailabilitiesType = std::string(internal::kRegular);
    bad_weekly.RegularAvailabilities = {{"Sat", "9:00", "10:00 AM"}};
    auto bad_dated = random_->Driver();
    bad_dated.AvailabilitiesType = std::string(internal::kPunctual);
    bad_dated.PunctualAvailabilities = {{kClockChanges[0] + 3600, "9:00 AM", "10:00 am"}};
    ASSERT_TRUE(indexed_->CreateDriver(bad_weekly));
    ASSERT_TRUE(indexed_->CreateDriver(bad_dated));
    const int failed = CompareSearches(60);
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 60);
    Compare(*internal::NewPointWithoutProperties(45.75, 4.85), kClockChanges[0] + 7200);
    // Closed while their zone is still set: their threads read it.
    indexed_.reset();
    scan_.reset();
  }
  // The searches found drivers, not only empty lists.
  EXPECT_GT(found_, 40);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SearchIndexTest,
                         ::testing::Values(Layout::kShipped, Layout::kVariant, Layout::kLoose), LayoutParamName);

// A driver that the search must find at the given departure.
internal::Driver FoundAt(double lat, double lon) {
  internal::Driver d = SampleDriver();
  d.Driver_departure_address = internal::NewPoint(lat, lon, "here");
  d.RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  return d;
}
constexpr int64_t kMonday0930 = 1704101400;

std::vector<std::string> Ids(const Drivers& drivers) {
  std::vector<std::string> ids;
  if (drivers)
    for (const auto& d : *drivers) ids.push_back(d.User.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class SearchIndexLog : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    scratch_.emplace(pg_, Layout::kShipped);
    storage_ = OpenStorage(pg_, scratch_->name(), "      search_index: true\n");
    ASSERT_NE(storage_, nullptr);
    ASSERT_TRUE(storage_->WaitForSearchIndex(kLoadWait));
    table_ = scratch_->name() + ".drivers";
  }
  Drivers Search() const { return storage_->DriverJourneys(*internal::NewPoint(45.75, 4.85, ""), kMonday0930); }

  kindrel::testing::PgSettings pg_;
  std::optional<ScratchSchema> scratch_;
  std::shared_ptr<const postgresql::PostgresqlStorage> storage_;
  std::string table_;
};

// A transaction that took its place in the log before another but commits after it is still seen.
TEST_F(SearchIndexLog, ChangesCommittedOutOfOrderAreSeen) {
  auto early = FoundAt(45.75, 4.85);
  early.RegularAvailabilities = {{"TUE", "9:00 AM", "10:00 AM"}};
  const auto late = FoundAt(45.75, 4.85);
  ASSERT_TRUE(storage_->CreateDriver(early));
  Connection open(pg_);
  open.Exec("BEGIN");
  // Found from now on, once committed: a change that only the log can tell the index about.
  open.Exec("UPDATE " + table_ +
            " SET availabilities = '[{\"dayOfWeek\":\"MON\",\"startTime\":\"9:00 AM\","
            "\"endTime\":\"10:00 AM\"}]' WHERE driver_id = '" +
            early.User.ID + "'");
  ASSERT_TRUE(storage_->CreateDriver(late));
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{late}));
  open.Exec("COMMIT");
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{early, late}));
  EXPECT_EQ(storage_->JourneySearches().from_index, 2u);
}

// A transaction left open elsewhere keeps old entries in view, a TRUNCATE among them: the index
// reloads once for it, not at every search.
TEST_F(SearchIndexLog, AnOldTruncateKeptInViewReloadsOnce) {
  Connection open(pg_);
  open.Exec("BEGIN");
  open.Exec("SELECT pg_current_xact_id()");
  Sql(pg_, "TRUNCATE " + table_);
  const auto driver = FoundAt(45.75, 4.85);
  ASSERT_TRUE(storage_->CreateDriver(driver));
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{driver}));
  ASSERT_TRUE(storage_->WaitForSearchIndex(kLoadWait));
  const uint64_t before = storage_->JourneySearches().from_index;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{driver}));
  EXPECT_EQ(storage_->JourneySearches().from_index, before + 3);
  open.Exec("COMMIT");
}

// Entries it had not read were pruned away: the process reloads, and meanwhile reads the table.
TEST_F(SearchIndexLog, AProcessThatFellBehindReloads) {
  const auto first = FoundAt(45.75, 4.85), second = FoundAt(45.75, 4.85);
  ASSERT_TRUE(storage_->CreateDriver(first));
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{first}));
  ASSERT_TRUE(storage_->CreateDriver(second));
  // Pruned as the service prunes: entries of transactions that no running one can still miss.
  const std::string prune = "WITH gone AS (DELETE FROM " + table_ +
                            "_changes WHERE xact < "
                            "pg_snapshot_xmin(pg_current_snapshot()) RETURNING xact) UPDATE " +
                            table_ + "_changes_pruned SET up_to = greatest(up_to, (SELECT max(xact) FROM gone))";
  for (int i = 0; i < 200 && Sql(pg_, "SELECT count(*) FROM " + table_ + "_changes") != "0"; ++i) {
    Sql(pg_, prune);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{first, second}));
  EXPECT_EQ(storage_->JourneySearches().full_scans, 1u);
  ASSERT_TRUE(storage_->WaitForSearchIndex(kLoadWait));
  EXPECT_EQ(Ids(Search()), Ids(std::vector<internal::Driver>{first, second}));
  EXPECT_EQ(storage_->JourneySearches().from_index, 2u);
}

// A driver published again and again keeps one entry in the change log, and the log keeps no more
// rows than its bound besides their age; a process whose unread entries were pruned by the bound
// reloads, and every search answers as the table does.
TEST_F(SearchIndexLog, TheChangeLogKeepsOneEntryPerDriverAndAtMostItsBound) {
  auto moving = FoundAt(45.75, 4.85);
  for (int i = 0; i < 30; ++i) {
    moving.User.FirstName = "Jo " + std::to_string(i);
    ASSERT_TRUE(storage_->CreateDriver(moving));
  }
  const std::string changes = table_ + "_changes";
  EXPECT_EQ(Sql(pg_, "SELECT count(*) FROM " + changes + " WHERE driver_id = '" + moving.User.ID + "'"), "1");
  auto found = Search();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].User.FirstName, "Jo 29");

  auto bounded = OpenStorage(pg_, scratch_->name(), "      search_index: true\n      change_log_max_rows: 3\n");
  ASSERT_NE(bounded, nullptr);
  ASSERT_TRUE(bounded->WaitForSearchIndex(kLoadWait));
  std::vector<internal::Driver> all{moving};
  for (int i = 0; i < 8; ++i) {
    all.push_back(FoundAt(45.75, 4.85));
    ASSERT_TRUE(storage_->CreateDriver(all.back()));
  }
  // Pruned as soon as no running transaction can still miss the entries.
  for (int i = 0; i < 200 && Sql(pg_, "SELECT count(*) FROM " + changes) != "3"; ++i) {
    bounded->PruneChangeLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Sql(pg_, "SELECT count(*) FROM " + changes), "3");
  EXPECT_EQ(Ids(storage_->DriverJourneys(*internal::NewPoint(45.75, 4.85, ""), kMonday0930)), Ids(all));
  EXPECT_EQ(Ids(bounded->DriverJourneys(*internal::NewPoint(45.75, 4.85, ""), kMonday0930)), Ids(all));
}

// Searches running while another storage publishes: each one sees at least what the one before it
// in the same thread saw, since drivers are only added, and every search sees what was committed
// before it started.
TEST_F(SearchIndexLog, ConcurrentSearchesSeeEveryEarlierPublication) {
  auto writer = OpenStorage(pg_, scratch_->name(), "      search_index: false\n");
  ASSERT_NE(writer, nullptr);
  constexpr size_t kDrivers = 60;
  std::atomic<size_t> published{0};
  std::atomic<bool> regressed{false}, failed{false}, behind{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      size_t seen = 0;
      while (seen < kDrivers) {
        const size_t before = published.load();
        auto found = Search();
        if (!found) {
          failed = true;
          return;
        }
        if (found->size() < seen) regressed = true;
        if (found->size() < before) behind = true;
        seen = found->size();
      }
    });
  }
  for (size_t i = 0; i < kDrivers; ++i) {
    ASSERT_TRUE(writer->CreateDriver(FoundAt(45.75, 4.85)));
    ++published;
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(regressed);
  EXPECT_FALSE(behind);
  EXPECT_EQ(Search()->size(), kDrivers);
  EXPECT_EQ(storage_->JourneySearches().full_scans, 0u);
}

// Searches running while another storage re-publishes the drivers they find, round after round:
// a search never finds a driver as it was before the last round completed before the search
// started, so no search kept a row that it read before a change.
TEST_F(SearchIndexLog, DriversKeptWhileTheyChangeAreNeverFoundOlder) {
  auto writer = OpenStorage(pg_, scratch_->name(), "      search_index: false\n");
  ASSERT_NE(writer, nullptr);
  constexpr int kRounds = 60;
  std::vector<internal::Driver> drivers;
  for (int i = 0; i < 8; ++i) {
    drivers.push_back(FoundAt(45.75, 4.85));
    drivers.back().User.LastName = "Round0";
    ASSERT_TRUE(writer->CreateDriver(drivers.back()));
  }
  std::atomic<int> completed{0};
  std::atomic<bool> done{false}, failed{false}, older{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const int before = completed.load();
        auto found = Search();
        if (!found || found->size() != drivers.size()) failed = true;
        if (!found) continue;
        for (const auto& d : *found)
          if (std::stoi(d.User.LastName.substr(5)) < before) older = true;
      }
    });
  for (int round = 1; round <= kRounds; ++round) {
    for (auto& d : drivers) {
      d.User.LastName = "Round" + std::to_string(round);
      ASSERT_TRUE(writer->CreateDriver(d));
    }
    completed = round;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(older);
  auto found = Search();
  ASSERT_TRUE(found);
  for (const auto& d : *found) EXPECT_EQ(d.User.LastName, "Round" + std::to_string(kRounds)) << d.User.ID;
}

// A driver that a search found is found again without its row being read: a change that the log
// does not tell of (its triggers off) shows only in a storage that keeps no driver.
TEST_F(SearchIndexLog, FoundDriversAreKeptUnlessNoneMayBe) {
  auto keeps_none = OpenStorage(pg_, scratch_->name(), "      search_index: true\n      search_cache_drivers: 0\n");
  ASSERT_NE(keeps_none, nullptr);
  ASSERT_TRUE(keeps_none->WaitForSearchIndex(kLoadWait));
  const auto driver = FoundAt(45.75, 4.85);
  ASSERT_TRUE(storage_->CreateDriver(driver));
  auto search = [&](const postgresql::PostgresqlStorage& s) {
    auto found = s.DriverJourneys(*internal::NewPoint(45.75, 4.85, ""), kMonday0930);
    return found && found->size() == 1 ? found->front().User.LastName : std::string("?");
  };
  ASSERT_EQ(search(*storage_), driver.User.LastName);
  ASSERT_EQ(search(*keeps_none), driver.User.LastName);
  Sql(pg_, "ALTER TABLE " + table_ + " DISABLE TRIGGER USER; UPDATE " + table_ +
               " SET last_name = 'Unlogged' WHERE driver_id = '" + driver.User.ID + "'; ALTER TABLE " + table_ +
               " ENABLE TRIGGER USER");
  EXPECT_EQ(search(*storage_), driver.User.LastName);
  EXPECT_EQ(search(*keeps_none), "Unlogged");
  // A logged change reaches both.
  Sql(pg_, "UPDATE " + table_ + " SET last_name = 'Logged' WHERE driver_id = '" + driver.User.ID + "'");
  EXPECT_EQ(search(*storage_), "Logged");
  EXPECT_EQ(search(*keeps_none), "Logged");
}

// Tables made before the change log existed: one line at start, and every search reads the table.
TEST(SearchIndexWithoutChangeLog, EverySearchReadsTheTable) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ScratchSchema scratch(pg, Layout::kShipped);
  Sql(pg, "DROP FUNCTION " + scratch.name() + ".drivers_log_changes() CASCADE; DROP TABLE " + scratch.name() +
              ".drivers_changes, " + scratch.name() + ".drivers_changes_pruned");
  LogCapture logs;
  auto storage = OpenStorage(pg, scratch.name(), "      search_index: true\n");
  ASSERT_NE(storage, nullptr);
  EXPECT_FALSE(storage->WaitForSearchIndex(kLoadWait));
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{"journey search reads the whole drivers table: the database "
                                                      "has no drivers change log (run the migrations)"});
  const auto driver = FoundAt(45.75, 4.85);
  ASSERT_TRUE(storage->CreateDriver(driver));
  auto found = storage->DriverJourneys(*internal::NewPoint(45.75, 4.85, ""), kMonday0930);
  EXPECT_EQ(Ids(found), Ids(std::vector<internal::Driver>{driver}));
  EXPECT_EQ(storage->JourneySearches().full_scans, 1u);
  EXPECT_EQ(logs.Messages().size(), 1u);
}

}  // namespace
}  // namespace kindrel::storage::testing
