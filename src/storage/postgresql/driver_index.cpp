#include "storage/postgresql/driver_index.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

// g++ 12 sees the R-tree's fixed-capacity node arrays as maybe uninitialized when it sorts them
// (a false alarm inside Boost's headers), in every function of this file that instantiates them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "utils/utils.hpp"

namespace kindrel::storage::postgresql {
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<float, 2, bg::cs::cartesian>;  // latitude, longitude in degrees
using Box = bg::model::box<Point>;
using TreeValue = std::pair<Box, uint32_t>;

// One tree per slot day (a weekday, 0 to 6, or a local calendar day, a DayKey), each holding the
// drivers with a slot on that day: a search looks only at the drivers of its own two days.
struct DriverIndex::Trees {
  using RTree = bgi::rtree<TreeValue, bgi::rstar<16>>;
  std::unordered_map<int32_t, RTree> by_day;
};

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// The Earth's radius of the distance the search compares, so that a box drawn here holds every
// point that the distance puts within reach.
double EarthRadiusKm() {
  static const double radius = utils::Haversine(0, 0, 1, 0) / kDegree;
  return radius;
}

int WeekdayOf(std::string_view name) {
  if (name.size() != 3) return -1;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int d = 0; d < 7; ++d)
    if (clock::WeekdayLower(d) == lower) return d;
  return -1;
}

IndexedSlot SlotOf(int32_t day, std::string_view start_time, std::string_view end_time) {
  IndexedSlot slot;
  slot.day = day;
  auto start = clock::ParseKitchen(start_time);
  auto end = clock::ParseKitchen(end_time);
  if (!start || !end) {
    slot.unreadable = true;
    return slot;
  }
  slot.start = static_cast<int16_t>(start->minutes);
  slot.end = static_cast<int16_t>(end->minutes);
  return slot;
}

bool SlotOnDay(SlotKind kind, const IndexedSlot& slot, const Departure& departure, int32_t departure_day) {
  if (kind == SlotKind::kRegular) return slot.day == departure.day.weekday;
  return slot.day == departure_day;
}

bool Tidy(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

// The box of latitudes and longitudes that holds every point within reach of a driver: the whole
// kilometres of the distance are compared, so a point less than radius + 1 km away is reached (and
// the departure point itself always is). False when the reach is no tidy box.
bool ReachBox(double lat, double lon, int32_t radius, float box[4]) {
  if (!Tidy(lat, lon)) return false;
  const double km = std::max<double>(radius, 0) + 2;
  const double angle = km / EarthRadiusKm() * 1.01 + 1e-6;  // radians, with room for rounding
  const double phi = lat * kDegree;
  if (std::abs(phi) + angle >= std::numbers::pi / 2 - 1e-3) return false;
  const double cos_phi_max = std::cos(std::abs(phi) + angle);
  const double sin_angle = std::sin(angle);
  if (sin_angle >= cos_phi_max) return false;
  const double dlon = std::asin(sin_angle / cos_phi_max) * 1.01 / kDegree + 1e-5;
  const double dlat = angle / kDegree + 1e-5;
  if (lon - dlon < -180 || lon + dlon > 180) return false;
  box[0] = static_cast<float>(lat - dlat);
  box[1] = static_cast<float>(lon - dlon);
  box[2] = static_cast<float>(lat + dlat);
  box[3] = static_cast<float>(lon + dlon);
  return true;
}

Box ToBox(const float b[4]) { return Box(Point(b[0], b[1]), Point(b[2], b[3])); }

// The days of a driver's slots, each once; weekday names that name no day are left out.
std::vector<int32_t> SlotDays(const IndexedDriver& d) {
  std::vector<int32_t> days;
  for (const auto& s : d.slots) {
    if (d.kind == SlotKind::kRegular && s.day < 0) continue;
    if (std::find(days.begin(), days.end(), s.day) == days.end()) days.push_back(s.day);
  }
  return days;
}

}  // namespace

int32_t DayKey(const clock::LocalDay& day) {
  // Far-off years wrap around: two days that share a key only make a candidate that the check of
  // the row turns down.
  const int64_t key = (static_cast<int64_t>(day.year) * 13 + day.month) * 32 + day.day;
  return static_cast<int32_t>(static_cast<uint32_t>(key));
}

IndexedDriver IndexRow(const Result<DriverRow>& row) {
  IndexedDriver out;
  if (!row) {
    out.decodes = false;
    return out;
  }
  out.radius = row->radius;
  if (row->route != nullptr && row->route->IsPoint()) {
    out.has_point = true;
    out.lat = row->route->positions.front()[0];
    out.lon = row->route->positions.front()[1];
  }
  if (row->type == internal::kRegular) {
    out.kind = SlotKind::kRegular;
    for (const auto& s : row->regular) out.slots.push_back(SlotOf(WeekdayOf(s.DayOfWeek), s.StartTime, s.EndTime));
  } else if (row->type == internal::kPunctual) {
    out.kind = SlotKind::kPunctual;
    for (const auto& s : row->punctual)
      out.slots.push_back(SlotOf(DayKey(clock::Local(s.Date)), s.StartTime, s.EndTime));
  }
  return out;
}

DriverIndex::DriverIndex() : trees_(std::make_unique<Trees>()) {}
DriverIndex::~DriverIndex() = default;
DriverIndex::DriverIndex(DriverIndex&&) noexcept = default;
DriverIndex& DriverIndex::operator=(DriverIndex&&) noexcept = default;

DriverIndex::DriverIndex(std::vector<std::pair<std::string, IndexedDriver>> drivers) {
  ids_.reserve(drivers.size());
  entries_.reserve(drivers.size());
  for (auto& [id, driver] : drivers) {
    auto [it, inserted] = ids_.try_emplace(std::move(id), static_cast<uint32_t>(entries_.size()));
    // A later row of the same ID replaces the earlier one, as an update would.
    if (!inserted) entries_[it->second].driver = std::move(driver);
    else entries_.push_back(Entry{std::move(driver), &it->first});
  }
  std::unordered_map<int32_t, std::vector<TreeValue>> boxes;
  for (uint32_t at = 0; at < entries_.size(); ++at)
    if (Place(at, false))
      for (int32_t day : SlotDays(entries_[at].driver)) boxes[day].emplace_back(ToBox(entries_[at].box), at);
  // Packed in one go: better trees than ones grown by inserts, and faster to build.
  trees_ = std::make_unique<Trees>();
  for (auto& [day, values] : boxes) trees_->by_day.emplace(day, Trees::RTree(values.begin(), values.end()));
}

uint32_t DriverIndex::Slot() {
  if (!free_.empty()) {
    const uint32_t at = free_.back();
    free_.pop_back();
    return at;
  }
  entries_.emplace_back();
  return static_cast<uint32_t>(entries_.size() - 1);
}

bool DriverIndex::Place(uint32_t at, bool insert) {
  Entry& e = entries_[at];
  if (!e.driver.decodes) ++undecodable_;
  for (const auto& s : e.driver.slots)
    if (s.unreadable) unreadable_times_.insert(at);
  // Without a point or without slots of a known type, a driver is never found.
  if (!e.driver.has_point || e.driver.kind == SlotKind::kNone) return false;
  if (!ReachBox(e.driver.lat, e.driver.lon, e.driver.radius, e.box)) {
    everywhere_.insert(at);
    return false;
  }
  e.in_tree = true;
  if (insert)
    for (int32_t day : SlotDays(e.driver)) trees_->by_day[day].insert(TreeValue(ToBox(e.box), at));
  return true;
}

void DriverIndex::Unplace(uint32_t at) {
  Entry& e = entries_[at];
  if (!e.driver.decodes) --undecodable_;
  unreadable_times_.erase(at);
  everywhere_.erase(at);
  if (e.in_tree) {
    for (int32_t day : SlotDays(e.driver)) {
      auto tree = trees_->by_day.find(day);
      tree->second.remove(TreeValue(ToBox(e.box), at));
      if (tree->second.empty()) trees_->by_day.erase(tree);
    }
  }
  e.in_tree = false;
}

void DriverIndex::Put(const std::string& id, IndexedDriver driver) {
  auto it = ids_.find(id);
  if (it != ids_.end()) {
    Unplace(it->second);
  } else {
    const uint32_t at = Slot();
    it = ids_.emplace(id, at).first;
    entries_[at].id = &it->first;
  }
  entries_[it->second].driver = std::move(driver);
  Place(it->second, true);
}

void DriverIndex::Remove(const std::string& id) {
  auto it = ids_.find(id);
  if (it == ids_.end()) return;
  const uint32_t at = it->second;
  Unplace(at);
  entries_[at] = Entry{};
  free_.push_back(at);
  ids_.erase(it);
}

bool DriverIndex::SearchFails(const Departure& departure) const {
  if (undecodable_ > 0) return true;
  const int32_t day = DayKey(departure.day);
  for (uint32_t at : unreadable_times_) {
    const Entry& e = entries_[at];
    for (const auto& s : e.driver.slots)
      if (s.unreadable && SlotOnDay(e.driver.kind, s, departure, day)) return true;
  }
  return false;
}

size_t DriverIndex::Matches(const Entry& e, double lat, double lon, const Departure& departure) const {
  const IndexedDriver& d = e.driver;
  const int32_t day = DayKey(departure.day);
  const int minute = departure.time.minutes;
  size_t matches = 0;
  for (const auto& s : d.slots)
    if (SlotOnDay(d.kind, s, departure, day) && s.start <= minute && minute <= s.end) ++matches;
  if (matches == 0 || !d.has_point) return 0;
  return ReachesPoint(lat, lon, d.lat, d.lon, d.radius) ? matches : 0;
}

std::optional<std::vector<std::string>> DriverIndex::Find(double lat, double lon, const Departure& departure) const {
  if (SearchFails(departure)) return std::nullopt;
  std::vector<std::string> ids;
  auto consider = [&](uint32_t at) {
    if (Matches(entries_[at], lat, lon, departure) > 0) ids.push_back(*entries_[at].id);
  };
  if (!Tidy(lat, lon)) {
    // A departure off the map is tried against every driver.
    for (uint32_t at = 0; at < entries_.size(); ++at)
      if (entries_[at].id != nullptr) consider(at);
    return ids;
  }
  const Point at_point(static_cast<float>(lat), static_cast<float>(lon));
  // Regular drivers are under weekdays, punctual ones under calendar days. (Should a far-off day's
  // key equal the weekday's, a driver comes twice; its row is read once all the same.)
  for (int32_t day : {departure.day.weekday, DayKey(departure.day)}) {
    auto tree = trees_->by_day.find(day);
    if (tree == trees_->by_day.end()) continue;
    for (auto it = tree->second.qbegin(bgi::intersects(at_point)); it != tree->second.qend(); ++it)
      consider(it->second);
  }
  for (uint32_t at : everywhere_) consider(at);
  return ids;
}

}  // namespace kindrel::storage::postgresql
