#pragma once

// The decoded drivers that recent searches found, so that a search finding the same drivers again
// neither reads nor decodes their rows again. It is exact in the way the search index is: every
// change of a driver that the index applies drops that driver here, and a row read from the
// database is not kept when its driver changed while it was being read (it could be older than
// that change). Bounded by a number of drivers; a full cache makes room with one not found lately.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/records.hpp"
#include "support/thread_annotations.hpp"

namespace kindrel::storage::postgresql {

class DriverCache {
 public:
  // At most `capacity` drivers; 0 keeps none.
  explicit DriverCache(size_t capacity);
  DriverCache(const DriverCache&) = delete;
  DriverCache& operator=(const DriverCache&) = delete;

  using Kept = std::shared_ptr<const internal::Driver>;

  // Puts each driver of `ids` that is kept in `found` and the others in `missing`, in the order
  // of `ids`. Gives the moment to hand to Keep with the rows then read for the missing ones.
  uint64_t Find(const std::vector<std::string>& ids, std::vector<Kept>& found, std::vector<std::string>& missing) const
      EXCLUDES(mu_);
  // Keeps drivers read from the database after Find gave `moment`, unless they changed since.
  void Keep(uint64_t moment, const std::vector<Kept>& drivers) EXCLUDES(mu_);
  // Drops these drivers: they changed.
  void Forget(const std::vector<std::string>& ids) EXCLUDES(mu_);
  // Drops every driver: the changes are not known one by one (a reload).
  void Clear() EXCLUDES(mu_);

  size_t size() const EXCLUDES(mu_);

 private:
  struct Slot {
    Kept driver;  // none: free
    mutable std::atomic<bool> recent{false};
  };
  // A slot for a new driver: a free one, or the first one the clock hand finds not found since it
  // last passed.
  size_t Claim() REQUIRES(mu_);
  void Drop(size_t at) REQUIRES(mu_);

  const size_t capacity_;
  mutable SharedMutex mu_;
  uint64_t moment_ GUARDED_BY(mu_) = 0;  // counts the changes applied
  // The latest changes, each with the moment it made; rows read before `remembered_from_` are
  // not kept.
  std::deque<std::pair<uint64_t, std::vector<std::string>>> changes_ GUARDED_BY(mu_);
  uint64_t remembered_from_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, size_t> where_ GUARDED_BY(mu_);
  std::deque<Slot> slots_ GUARDED_BY(mu_);
  std::vector<size_t> free_ GUARDED_BY(mu_);
  size_t hand_ GUARDED_BY(mu_) = 0;
};

}  // namespace kindrel::storage::postgresql
