#pragma once

// The drivers index of the journey search, kept exact by the change log that the database writes
// for every change of the drivers table (db/migrations). Each search first applies the entries it
// has not seen yet, so it sees every change committed before it started, whoever made it. Until
// the index is loaded, and whenever it cannot answer exactly, the search reads the whole table.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/feature.hpp"
#include "storage/postgresql/driver_cache.hpp"
#include "storage/postgresql/driver_index.hpp"
#include "storage/postgresql/slot_matching.hpp"
#include "support/thread_annotations.hpp"

namespace kindrel::storage::postgresql {

class ConnectionPool;

struct SearchIndexSettings {
  bool enabled = true;
  // How long change-log entries are kept; a process that has not caught up within it reloads.
  std::chrono::seconds retention{86400};
  // The most entries the change log keeps besides their age: the oldest beyond it are pruned. As
  // many as one catching up may read, so that only a process that would reload anyway falls behind.
  size_t max_change_rows = 200000;
  // Connections that load the table in parallel at start.
  size_t load_workers = 4;
  // Decoded drivers of recent searches kept in memory (0: none; each search reads its rows).
  size_t cached_drivers = 20000;
};

class SearchIndex {
 public:
  // `drivers` is the qualified drivers table; `select_drivers` its select of every column.
  SearchIndex(ConnectionPool& pool, const std::string& drivers, std::string select_drivers,
              SearchIndexSettings settings);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // The IDs of the drivers that a search at this departure may find, as of every change committed
  // before the call; nothing when the full scan must answer (no index, still loading, fallen
  // behind, or a search that fails on the stored rows).
  std::optional<std::vector<std::string>> Candidates(const internal::Feature& departure, const Departure& at)
      EXCLUDES(apply_mu_, index_mu_);

  // The drivers that recent searches found, kept exact by the same changes as the index.
  DriverCache& Cache() { return cache_; }

  bool Ready() const { return state_.load() == State::kReady; }
  // Prunes the change log now, as the maintainer does from time to time.
  void PruneNow() { Prune(); }
  // Waits until the index can answer, at most `limit`; false when it cannot by then.
  bool WaitReady(std::chrono::milliseconds limit) const;

 private:
  enum class State { kOff, kLoading, kReady };
  struct Change {
    int64_t id = 0;
    std::optional<std::string> driver;  // none: the table was truncated
    uint64_t xact = 0;
  };
  struct ChangeRead {
    uint64_t horizon = 0;  // the oldest transaction still running when the log was read
    uint64_t pruned_up_to = 0;
    std::vector<Change> changes;
  };

  void Maintain(std::stop_token stop);
  bool ChangeLogPresent();
  // Loads the whole table unless it has more than `most_pages` pages; false when it did not.
  bool Load(int64_t most_pages) EXCLUDES(apply_mu_, index_mu_);
  // Reads the log from the present horizon and applies what is new; false when the index cannot
  // answer until it is reloaded.
  bool CatchUp() EXCLUDES(apply_mu_, index_mu_);
  std::optional<ChangeRead> ReadChanges(uint64_t from);
  bool Apply(const ChangeRead& read) EXCLUDES(apply_mu_, index_mu_);
  void Prune();
  void RequestReload(const char* why);
  void SetState(State state);
  void RaiseHorizon(uint64_t to);

  ConnectionPool& pool_;
  const std::string select_drivers_;
  const std::string read_changes_sql_;
  const std::string prune_sql_;
  const std::string change_tables_sql_;
  const std::string table_pages_sql_;
  const std::string select_by_ids_sql_;
  const std::string select_pages_sql_;
  const std::string select_pages_from_sql_;
  const std::string changes_table_;
  const std::string pruned_table_;
  const std::string drivers_table_;
  const SearchIndexSettings settings_;

  std::atomic<State> state_{State::kOff};
  mutable std::mutex state_mu_;
  mutable std::condition_variable_any state_cv_;

  // Held while changes are applied, so that rows read later are applied later.
  Mutex apply_mu_;
  // change ID to its transaction, at or past the horizon
  std::unordered_map<int64_t, uint64_t> applied_ GUARDED_BY(apply_mu_);
  std::atomic<uint64_t> horizon_{0};
  std::string zone_ GUARDED_BY(index_mu_);  // the local time zone that the punctual days were taken in

  mutable SharedMutex index_mu_;
  DriverIndex index_ GUARDED_BY(index_mu_);
  DriverCache cache_;

  std::jthread maintainer_;
};

}  // namespace kindrel::storage::postgresql
