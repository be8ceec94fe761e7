#include "storage/postgresql/driver_cache.hpp"

#include <unordered_set>
#include <utility>

namespace kindrel::storage::postgresql {
namespace {

// Changes remembered one by one, so that a search that read rows while a few other drivers changed
// still keeps its own; past that, rows read before the oldest remembered change are not kept.
constexpr size_t kChangesRemembered = 64;

}  // namespace

DriverCache::DriverCache(size_t capacity) : capacity_(capacity) {}

uint64_t DriverCache::Find(const std::vector<std::string>& ids, std::vector<Kept>& found,
                           std::vector<std::string>& missing) const {
  // Only pointers are taken under the lock, so that a change waits for no driver to be copied.
  ReaderLock read(mu_);
  for (const auto& id : ids) {
    auto it = where_.find(id);
    if (it == where_.end()) {
      missing.push_back(id);
      continue;
    }
    const Slot& slot = slots_[it->second];
    if (!slot.recent.load(std::memory_order_relaxed)) slot.recent.store(true, std::memory_order_relaxed);
    found.push_back(slot.driver);
  }
  return moment_;
}

void DriverCache::Keep(uint64_t moment, const std::vector<Kept>& drivers) {
  if (capacity_ == 0 || drivers.empty()) return;
  WriterLock write(mu_);
  // A driver that changed while it was read may be older than that change.
  if (moment < remembered_from_) return;
  std::unordered_set<std::string_view> changed;
  for (const auto& [at, ids] : changes_)
    if (at > moment) changed.insert(ids.begin(), ids.end());
  for (const auto& driver : drivers) {
    if (changed.contains(driver->User.ID)) continue;
    if (where_.contains(driver->User.ID)) continue;  // kept by another search meanwhile
    const size_t at = Claim();
    Slot& slot = slots_[at];
    slot.driver = driver;
    slot.recent.store(false, std::memory_order_relaxed);
    where_.emplace(driver->User.ID, at);
  }
}

void DriverCache::Forget(const std::vector<std::string>& ids) {
  WriterLock write(mu_);
  ++moment_;
  for (const auto& id : ids)
    if (auto it = where_.find(id); it != where_.end()) Drop(it->second);
  changes_.emplace_back(moment_, ids);
  if (changes_.size() > kChangesRemembered) {
    remembered_from_ = changes_.front().first;
    changes_.pop_front();
  }
}

void DriverCache::Clear() {
  WriterLock write(mu_);
  remembered_from_ = ++moment_;
  changes_.clear();
  where_.clear();
  slots_.clear();
  free_.clear();
  hand_ = 0;
}

size_t DriverCache::size() const {
  ReaderLock read(mu_);
  return where_.size();
}

size_t DriverCache::Claim() {
  if (!free_.empty()) {
    const size_t at = free_.back();
    free_.pop_back();
    return at;
  }
  if (slots_.size() < capacity_) {
    slots_.emplace_back();
    return slots_.size() - 1;
  }
  // Every slot is taken (none is free, or it would have been claimed above).
  for (;;) {
    hand_ = hand_ % slots_.size();
    Slot& slot = slots_[hand_++];
    if (slot.recent.exchange(false, std::memory_order_relaxed)) continue;
    where_.erase(slot.driver->User.ID);
    return hand_ - 1;
  }
}

void DriverCache::Drop(size_t at) {
  Slot& slot = slots_[at];
  where_.erase(slot.driver->User.ID);
  slot.driver.reset();
  free_.push_back(at);
}

}  // namespace kindrel::storage::postgresql
