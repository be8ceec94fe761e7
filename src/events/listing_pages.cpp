/*
 * Reads the page asked for from the query, then cuts the full list of bookings down to it in
 * memory. The cursor is the ID of the last booking given.
 */
#include "events/listing_pages.hpp"

#include <algorithm>
#include <charconv>

#include "events/event_store.hpp"

namespace kindrel::events {

std::optional<Result<ListingPage>> ReadListingPage(const std::map<std::string, std::string>& query) {
  auto limit = query.find("limit");
  auto after = query.find("after");
  if (limit == query.end() && after == query.end()) return std::nullopt;
  ListingPage page;
  if (after != query.end()) page.after = after->second;
  if (limit != query.end() && !limit->second.empty()) {
    uint64_t n = 0;
    const std::string& text = limit->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Refuses "20x" (parsing stops early), "-1" (the type is unsigned), a number too large for 64
    // bits, and 0. An empty "limit" never gets here and keeps the default.
    if (ec != std::errc() || end != text.data() + text.size() || n == 0)
      return Result<ListingPage>(Fail(Error::InvalidArgument(std::string(kBadLimit))));
    page.limit = static_cast<size_t>(std::min<uint64_t>(n, kMostListingPage));
  }
  return Result<ListingPage>(page);
}

// With IDs a, b, c, d, after "a" and a limit of 2, it keeps b and c and gives "c". The cursor's
// booking need not exist any more, as the search is by order. The limit must be at least 1, or
// back() would be called on an empty list.
std::optional<std::string> TakePage(std::vector<internal::Booking>& bookings, const ListingPage& page) {
  std::sort(bookings.begin(), bookings.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  auto first = std::upper_bound(bookings.begin(), bookings.end(), page.after,
                                [](const std::string& after, const internal::Booking& b) { return after < b.ID; });
  bookings.erase(bookings.begin(), first);
  if (bookings.size() <= page.limit) return std::nullopt;
  bookings.resize(page.limit);
  return bookings.back().ID;
}

}  // namespace kindrel::events
