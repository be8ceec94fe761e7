#pragma once

// The drivers as the journey search needs them, held in memory: for each driver its departure
// point, radius, availabilities type and slots reduced to a day and two times of day, whether its
// row decodes at all, and a spatial index over the area that each radius reaches. It answers which
// drivers a search may find, and whether the search is bound to fail; the rows themselves are
// read again and checked as stored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/postgresql/driver_rows.hpp"
#include "storage/postgresql/slot_matching.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {

// A slot: its weekday (0 = Sunday) or its local calendar day (DayKey), and its start and end in
// minutes of the day; `unreadable` when a time cannot be read, which fails a search on that day.
struct IndexedSlot {
  int32_t day = -1;  // -1: a weekday name that names no day
  int16_t start = 0;
  int16_t end = 0;
  bool unreadable = false;
};

enum class SlotKind : uint8_t { kNone, kRegular, kPunctual };

struct IndexedDriver {
  bool decodes = true;  // false: every search fails on this row
  bool has_point = false;
  SlotKind kind = SlotKind::kNone;
  int32_t radius = 0;
  double lat = 0, lon = 0;
  std::vector<IndexedSlot> slots;
};

// A local calendar day as one number, in the process's local time zone (for the years of this era
// never 0 to 6, the numbers of the weekdays).
int32_t DayKey(const clock::LocalDay& day);

// What the search needs of a row; a row that does not decode is kept as such. Punctual days are
// taken in the local time zone as it is now.
IndexedDriver IndexRow(const Result<DriverRow>& row);

class DriverIndex {
 public:
  DriverIndex();
  // Packed in one go from a whole table.
  explicit DriverIndex(std::vector<std::pair<std::string, IndexedDriver>> drivers);
  ~DriverIndex();
  DriverIndex(DriverIndex&&) noexcept;
  DriverIndex& operator=(DriverIndex&&) noexcept;

  // Inserts the driver or replaces the one with the same ID.
  void Put(const std::string& id, IndexedDriver driver);
  void Remove(const std::string& id);
  size_t size() const { return ids_.size(); }

  // The IDs of the drivers with a slot covering `departure` whose radius reaches (lat, lon), once
  // each; nothing when a search at that departure fails whatever the point (a row that does not
  // decode, or an unreadable time on that day), since only the full scan tells which error comes
  // first.
  std::optional<std::vector<std::string>> Find(double lat, double lon, const Departure& departure) const;
  // Whether a search at `departure` fails whatever its point.
  bool SearchFails(const Departure& departure) const;

 private:
  struct Trees;
  struct Entry {
    IndexedDriver driver;
    const std::string* id = nullptr;  // the key in ids_
    bool in_tree = false;             // under each of its slot days
    float box[4] = {0, 0, 0, 0};      // lat min, lon min, lat max, lon max
  };
  uint32_t Slot();
  // Counts the driver in and finds its box; with `insert`, puts it into the tree. Gives whether
  // it belongs in the tree.
  bool Place(uint32_t at, bool insert);
  void Unplace(uint32_t at);
  size_t Matches(const Entry& entry, double lat, double lon, const Departure& departure) const;

  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
  std::unique_ptr<Trees> trees_;
  // Drivers whose reach is no tidy box (near a pole or the antimeridian, odd coordinates): tried
  // by every search.
  std::unordered_set<uint32_t> everywhere_;
  size_t undecodable_ = 0;
  std::unordered_set<uint32_t> unreadable_times_;
};

}  // namespace kindrel::storage::postgresql
