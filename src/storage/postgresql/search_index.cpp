#include "storage/postgresql/search_index.hpp"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>
#include <utility>

#include "logging/logger.hpp"
#include "storage/postgresql/driver_rows.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/statement.hpp"

namespace kindrel::storage::postgresql {
namespace {

constexpr std::string_view kNoChangeLogLog =
    "journey search reads the whole drivers table: the database has no drivers change log (run the migrations)";
constexpr std::string_view kIndexReadyLog = "journey search index loaded";
constexpr std::string_view kIndexLoadFailedLog =
    "journey search index could not be loaded; searches read the whole table";
constexpr std::string_view kDuplicateIdsLog =
    "journey search reads the whole drivers table: driver IDs are not unique in it";
constexpr std::string_view kReloadLog = "journey search index reloads";

// Pages of the table read by one statement while loading: a few megabytes of rows at a time.
constexpr int64_t kPagesPerChunk = 1024;
// Tables up to this many pages (some ten thousand drivers) are loaded while the storage opens.
constexpr int64_t kPagesLoadedAtOnce = 2048;
// How often an idle process catches up with the log, and how often it prunes it.
constexpr auto kCatchUpEvery = std::chrono::seconds(5);
// More new entries than this (or than a tenth of the index) are cheaper to reload than to apply.
constexpr size_t kMostChangesApplied = 20000;
// Entries read from the log at most; a read that reaches it reloads.
constexpr size_t kMostChangesRead = 200000;

uint64_t ToXact(const char* text) {
  uint64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// The local time zone as the environment names it; the host's zone otherwise.
std::string ZoneNow() {
  const char* tz = std::getenv("TZ");
  return tz == nullptr ? std::string("host") : std::string("TZ=") + tz;
}

std::string Tid(int64_t page) { return "(" + std::to_string(page) + ",0)"; }

}  // namespace

SearchIndex::SearchIndex(ConnectionPool& pool, const std::string& drivers, std::string select_drivers,
                         SearchIndexSettings settings)
    : pool_(pool),
      select_drivers_(std::move(select_drivers)),
      // One row even when no entry is new. The limit keeps the planner's guess small however many
      // old entries a table without statistics holds (a guess of many rows would have each search
      // compiled to machine code first); reaching it means reloading anyway.
      read_changes_sql_("SELECT pg_snapshot_xmin(pg_current_snapshot())::text, coalesce((SELECT up_to FROM " + drivers +
                        "_changes_pruned LIMIT 1), '0')::text, c.change_id, c.driver_id, c.xact::text "
                        "FROM (SELECT 1) AS one LEFT JOIN (SELECT change_id, driver_id, xact FROM " +
                        drivers + "_changes WHERE xact >= $1::xid8 LIMIT " + std::to_string(kMostChangesRead) +
                        ") AS c ON true"),
      // Entries older than the retention, and those past the newest $2; never one of a transaction
      // still running, so that the newest pruned transaction tells every reader whether it missed any.
      prune_sql_("WITH gone AS (DELETE FROM " + drivers +
                 "_changes WHERE (logged_at < now() - make_interval(secs => $1) OR change_id <= (SELECT change_id "
                 "FROM " +
                 drivers +
                 "_changes ORDER BY change_id DESC OFFSET $2 LIMIT 1)) "
                 "AND xact < pg_snapshot_xmin(pg_current_snapshot()) RETURNING xact) "
                 "INSERT INTO " +
                 drivers +
                 "_changes_pruned AS p (single, up_to) "
                 "SELECT true, max(xact) FROM gone HAVING count(*) > 0 "
                 "ON CONFLICT (single) DO UPDATE SET up_to = greatest(p.up_to, excluded.up_to)"),
      change_tables_sql_("SELECT to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL"),
      table_pages_sql_(
          "SELECT pg_relation_size($1::regclass) / current_setting('block_size')::bigint, "
          "pg_snapshot_xmin(pg_current_snapshot())::text"),
      select_by_ids_sql_(select_drivers_ + std::string(kDriversByIds)),
      select_pages_sql_(select_drivers_ + " WHERE ctid >= $1::tid AND ctid < $2::tid"),
      select_pages_from_sql_(select_drivers_ + " WHERE ctid >= $1::tid"),
      changes_table_(drivers + "_changes"),
      pruned_table_(drivers + "_changes_pruned"),
      drivers_table_(drivers),
      settings_(settings),
      cache_(settings.cached_drivers) {
  if (!settings_.enabled) return;
  if (!ChangeLogPresent()) {
    logging::Info(kNoChangeLogLog);
    return;
  }
  state_.store(State::kLoading);
  // A small table is loaded before the first search; a large one in the background, searches
  // reading the whole table meanwhile.
  Load(kPagesLoadedAtOnce);
  maintainer_ = std::jthread([this](std::stop_token stop) { Maintain(stop); });
}

SearchIndex::~SearchIndex() {
  if (maintainer_.joinable()) {
    maintainer_.request_stop();
    state_cv_.notify_all();
  }
}

bool SearchIndex::WaitReady(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_mu_);
  return state_cv_.wait_for(lock, limit, [&] { return state_.load() != State::kLoading || !maintainer_.joinable(); }) &&
         state_.load() == State::kReady;
}

bool SearchIndex::ChangeLogPresent() {
  Params params;
  params.Text(changes_table_).Text(pruned_table_);
  auto result = Run(pool_, change_tables_sql_, params);
  return result && PQntuples(result->get()) == 1 && std::string_view(PQgetvalue(result->get(), 0, 0)) == "t";
}

void SearchIndex::Maintain(std::stop_token stop) {
  auto last_prune = std::chrono::steady_clock::now();
  // Often enough that the bound on the log's rows holds within a minute or so.
  const auto prune_every =
      std::clamp<std::chrono::seconds>(settings_.retention / 8, std::chrono::seconds(10), std::chrono::seconds(60));
  while (!stop.stop_requested()) {
    const bool failed = state_.load() == State::kLoading && !Load(std::numeric_limits<int64_t>::max());
    if (state_.load() == State::kOff) break;
    {
      // A failed load is tried again a little later; a reload that a search asks for starts at once.
      std::unique_lock lock(state_mu_);
      state_cv_.wait_for(lock, stop, kCatchUpEvery, [&] { return !failed && state_.load() == State::kLoading; });
    }
    if (stop.stop_requested()) break;
    // An idle process keeps up, so that its place in the log is never pruned away.
    if (state_.load() == State::kReady) CatchUp();
    if (std::chrono::steady_clock::now() - last_prune >= prune_every) {
      Prune();
      last_prune = std::chrono::steady_clock::now();
    }
  }
  state_cv_.notify_all();
}

bool SearchIndex::Load(int64_t most_pages) {
  const auto started = std::chrono::steady_clock::now();
  const std::string zone = ZoneNow();
  // The horizon is taken before any row is read: every change that a row read later misses
  // belongs to a transaction at or past it, and is applied from the log by the first search.
  Params size_params;
  size_params.Text(drivers_table_);
  auto size = Run(pool_, table_pages_sql_, size_params);
  if (!size) {
    logging::Error(kIndexLoadFailedLog, size.error().error.message());
    return false;
  }
  const int64_t pages = std::strtoll(PQgetvalue(size->get(), 0, 0), nullptr, 10);
  if (pages > most_pages) return false;
  // The entries already in the log are in the rows read after them: they count as applied, so
  // that an old entry that a long transaction elsewhere keeps in view (a TRUNCATE, say) does not
  // make the index reload again and again.
  auto seen = ReadChanges(ToXact(PQgetvalue(size->get(), 0, 1)));
  if (!seen) return false;

  // Page ranges read by a few connections at once; the last range is open, so rows written past
  // the size read above are loaded as well.
  const int64_t chunks = std::max<int64_t>(1, (pages + kPagesPerChunk - 1) / kPagesPerChunk);
  std::atomic<int64_t> next{0};
  std::atomic<size_t> rows{0};
  std::mutex failure_mu;
  std::optional<Error> failure;
  std::vector<std::vector<std::pair<std::string, IndexedDriver>>> parts(std::max<size_t>(settings_.load_workers, 1));
  {
    std::vector<std::jthread> workers;
    for (auto& part : parts) {
      workers.emplace_back([&, out = &part] {
        for (int64_t chunk = next++; chunk < chunks; chunk = next++) {
          Params params;
          params.Text(Tid(chunk * kPagesPerChunk));
          if (chunk + 1 < chunks) params.Text(Tid((chunk + 1) * kPagesPerChunk));
          auto result = Run(pool_, chunk + 1 < chunks ? select_pages_sql_ : select_pages_from_sql_, params);
          if (!result) {
            std::lock_guard lock(failure_mu);
            failure = result.error().error;
            return;
          }
          const int n = PQntuples(result->get());
          rows += static_cast<size_t>(n);
          for (int r = 0; r < n; ++r) {
            auto row = DecodeDriverRow(result->get(), r);
            std::string id(PQgetvalue(result->get(), r, kDriverId), PQgetlength(result->get(), r, kDriverId));
            out->emplace_back(std::move(id), IndexRow(row));
          }
        }
      });
    }
  }
  if (failure) {
    logging::Error(kIndexLoadFailedLog, failure->message());
    return false;
  }
  std::vector<std::pair<std::string, IndexedDriver>> all;
  all.reserve(rows.load());
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(all));
    std::vector<std::pair<std::string, IndexedDriver>>().swap(part);
  }
  DriverIndex index(std::move(all));
  if (index.size() != rows.load()) {
    // Two rows of one ID cannot be told apart by a change of that ID.
    logging::Error(kDuplicateIdsLog);
    SetState(State::kOff);
    return true;
  }
  malloc_trim(0);  // the rows read while loading are given back
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logging::Info(std::string(kIndexReadyLog) + ": " + std::to_string(rows.load()) + " drivers in " +
                std::to_string(seconds) + " s");
  {
    MutexLock apply(apply_mu_);
    WriterLock write(index_mu_);
    index_ = std::move(index);
    cache_.Clear();
    applied_.clear();
    for (const auto& change : seen->changes)
      if (change.xact >= seen->horizon) applied_.emplace(change.id, change.xact);
    horizon_.store(seen->horizon);
    zone_ = zone;
    SetState(State::kReady);
  }
  return true;
}

void SearchIndex::SetState(State state) {
  {
    std::lock_guard lock(state_mu_);
    state_.store(state);
  }
  state_cv_.notify_all();
}

void SearchIndex::RequestReload(const char* why) {
  {
    std::lock_guard lock(state_mu_);
    State ready = State::kReady;
    if (!state_.compare_exchange_strong(ready, State::kLoading)) return;
  }
  state_cv_.notify_all();
  logging::Info(std::string(kReloadLog) + ": " + why);
}

void SearchIndex::RaiseHorizon(uint64_t to) {
  uint64_t seen = horizon_.load();
  while (seen < to && !horizon_.compare_exchange_weak(seen, to)) {
  }
}

std::optional<SearchIndex::ChangeRead> SearchIndex::ReadChanges(uint64_t from) {
  Params params;
  params.Text(std::to_string(from));
  auto result = Run(pool_, read_changes_sql_, params);
  if (!result) return std::nullopt;
  const PGresult* r = result->get();
  ChangeRead read;
  read.horizon = ToXact(PQgetvalue(r, 0, 0));
  read.pruned_up_to = ToXact(PQgetvalue(r, 0, 1));
  for (int row = 0, n = PQntuples(r); row < n; ++row) {
    if (PQgetisnull(r, row, 2)) continue;  // no entries: the one row of the outer join
    Change change;
    change.id = std::strtoll(PQgetvalue(r, row, 2), nullptr, 10);
    if (!PQgetisnull(r, row, 3)) change.driver.emplace(PQgetvalue(r, row, 3), PQgetlength(r, row, 3));
    change.xact = ToXact(PQgetvalue(r, row, 4));
    read.changes.push_back(std::move(change));
  }
  return read;
}

bool SearchIndex::CatchUp() {
  const uint64_t from = horizon_.load();
  auto read = ReadChanges(from);
  if (!read) return false;
  if (read->pruned_up_to >= from) {
    // Entries this process had not seen may have been pruned.
    RequestReload("fell behind the drivers change log");
    return false;
  }
  if (read->changes.size() >= kMostChangesRead) {
    RequestReload("many drivers changed");
    return false;
  }
  if (read->changes.empty()) {
    // Nothing committed at or past the horizon: every transaction before the new one is in.
    RaiseHorizon(read->horizon);
    return true;
  }
  return Apply(*read);
}

bool SearchIndex::Apply(const ChangeRead& read) {
  MutexLock apply(apply_mu_);
  if (state_.load() != State::kReady) return false;
  std::unordered_set<std::string> changed;
  std::vector<std::pair<int64_t, uint64_t>> fresh;
  for (const auto& change : read.changes) {
    if (applied_.contains(change.id)) continue;
    if (!change.driver) {
      RequestReload("the drivers table was truncated");
      return false;
    }
    changed.insert(*change.driver);
    fresh.emplace_back(change.id, change.xact);
  }
  size_t indexed = 0;
  {
    // Only a holder of apply_mu_ changes the index, but its size is read under the index's own
    // lock all the same, so that every read of the index is under that lock.
    ReaderLock lock(index_mu_);
    indexed = index_.size();
  }
  if (changed.size() > std::max(kMostChangesApplied, indexed / 10)) {
    RequestReload("many drivers changed");
    return false;
  }
  if (!changed.empty()) {
    std::vector<std::string> ids(changed.begin(), changed.end());
    Params params;
    params.Text(DriverIdArray(ids));
    // Read after the log: each row is at least as new as the entries that named it.
    auto result = Run(pool_, select_by_ids_sql_, params);
    if (!result) return false;
    const PGresult* r = result->get();
    std::unordered_map<std::string, IndexedDriver> rows;
    for (int row = 0, n = PQntuples(r); row < n; ++row) {
      std::string id(PQgetvalue(r, row, kDriverId), PQgetlength(r, row, kDriverId));
      if (!rows.emplace(std::move(id), IndexRow(DecodeDriverRow(r, row))).second) {
        RequestReload("a driver ID is stored twice");
        return false;
      }
    }
    // Dropped before the index changes, outside its lock: a search that reads them again from now
    // on reads them as new as this.
    cache_.Forget(ids);
    WriterLock write(index_mu_);
    for (const auto& id : ids) {
      auto it = rows.find(id);
      if (it == rows.end()) index_.Remove(id);
      else index_.Put(id, std::move(it->second));
    }
  }
  for (const auto& [id, xact] : fresh) applied_.emplace(id, xact);
  RaiseHorizon(read.horizon);
  const uint64_t horizon = horizon_.load();
  std::erase_if(applied_, [&](const auto& entry) { return entry.second < horizon; });
  return true;
}

void SearchIndex::Prune() {
  Params params;
  params.Int(settings_.retention.count()).Int(static_cast<int64_t>(settings_.max_change_rows));
  (void)Run(pool_, prune_sql_, params);
}

std::optional<std::vector<std::string>> SearchIndex::Candidates(const internal::Feature& departure,
                                                                const Departure& at) {
  if (state_.load() != State::kReady) return std::nullopt;
  if (!CatchUp()) return std::nullopt;
  ReaderLock read(index_mu_);
  if (state_.load() != State::kReady) return std::nullopt;
  if (ZoneNow() != zone_) {
    // The punctual days were taken in another zone.
    RequestReload("the local time zone changed");
    return std::nullopt;
  }
  if (!departure.IsPoint()) {
    // Reached by no radius: found nobody, unless the search fails on the rows.
    if (index_.SearchFails(at)) return std::nullopt;
    return std::vector<std::string>{};
  }
  const auto& point = departure.positions.front();
  return index_.Find(point[0], point[1], at);
}

}  // namespace kindrel::storage::postgresql
