// The drivers kept between searches: which are found again, which are not kept because they may be
// older than a change, and which make room for new ones.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/postgresql/driver_cache.hpp"

namespace kindrel::storage::postgresql {
namespace {

DriverCache::Kept Named(const std::string& id, int32_t radius = 10) {
  internal::Driver d;
  d.User.ID = id;
  d.Radius = radius;
  return std::make_shared<const internal::Driver>(std::move(d));
}

struct Looked {
  std::vector<std::string> found;  // "id:radius"
  std::vector<std::string> missing;
  uint64_t moment = 0;
};

Looked Look(const DriverCache& cache, const std::vector<std::string>& ids) {
  Looked out;
  std::vector<DriverCache::Kept> found;
  out.moment = cache.Find(ids, found, out.missing);
  for (const auto& d : found) out.found.push_back(d->User.ID + ":" + std::to_string(d->Radius));
  return out;
}

using Ids = std::vector<std::string>;

TEST(DriverCache, KeptDriversAreFoundAndTheOthersListedInOrder) {
  DriverCache cache(10);
  auto first = Look(cache, {"a", "b", "c"});
  EXPECT_TRUE(first.found.empty());
  EXPECT_EQ(first.missing, (Ids{"a", "b", "c"}));
  cache.Keep(first.moment, {Named("a"), Named("c", 30)});
  auto again = Look(cache, {"c", "b", "a"});
  EXPECT_EQ(again.found, (Ids{"c:30", "a:10"}));
  EXPECT_EQ(again.missing, (Ids{"b"}));
}

// A row read while its driver changed may be the row before the change: it is not kept; the rows
// of drivers that did not change are.
TEST(DriverCache, ARowReadWhileItsDriverChangedIsNotKept) {
  DriverCache cache(10);
  cache.Keep(Look(cache, {"a"}).moment, {Named("a")});
  auto read = Look(cache, {"a", "b", "c"});
  cache.Forget({"a", "b"});  // applied while b and c were being read
  cache.Keep(read.moment, {Named("b"), Named("c")});
  auto after = Look(cache, {"a", "b", "c"});
  EXPECT_EQ(after.found, (Ids{"c:10"}));
  EXPECT_EQ(after.missing, (Ids{"a", "b"}));
  // Read after the change, it is kept.
  cache.Keep(after.moment, {Named("a", 5), Named("b", 7)});
  EXPECT_EQ(Look(cache, {"a", "b"}).found, (Ids{"a:5", "b:7"}));
}

// Past the changes it remembers one by one, or after a reload, nothing read before is kept.
TEST(DriverCache, RowsReadBeforeForgottenChangesOrAClearAreNotKept) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear" : "many changes");
    DriverCache cache(10);
    auto read = Look(cache, {"a"});
    if (clear) {
      cache.Clear();
    } else {
      for (int i = 0; i < 100; ++i) cache.Forget({"other" + std::to_string(i)});
    }
    cache.Keep(read.moment, {Named("a")});
    EXPECT_EQ(Look(cache, {"a"}).missing, (Ids{"a"}));
    cache.Keep(Look(cache, {"a"}).moment, {Named("a")});
    EXPECT_EQ(Look(cache, {"a"}).found, (Ids{"a:10"}));
  }
}

TEST(DriverCache, AFullCacheMakesRoomWithADriverNotFoundLately) {
  DriverCache cache(3);
  cache.Keep(Look(cache, {}).moment, {Named("a"), Named("b"), Named("c")});
  Look(cache, {"a", "c"});
  cache.Keep(Look(cache, {}).moment, {Named("d")});
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(Look(cache, {"a", "b", "c", "d"}).missing, (Ids{"b"}));
  // A driver that changed leaves a free place: nothing else goes.
  cache.Forget({"c"});
  cache.Keep(Look(cache, {}).moment, {Named("e")});
  EXPECT_EQ(Look(cache, {"a", "c", "d", "e"}).missing, (Ids{"c"}));
}

TEST(DriverCache, NoCapacityKeepsNothing) {
  DriverCache cache(0);
  cache.Keep(Look(cache, {"a"}).moment, {Named("a")});
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(Look(cache, {"a"}).missing, (Ids{"a"}));
}

}  // namespace
}  // namespace kindrel::storage::postgresql
