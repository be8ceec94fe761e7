#pragma once

// Listings of bookings in pages: "limit" and "after" (a booking ID) on GET /bookings. A paged
// listing is in the order of the bookings' IDs; the next page's cursor goes in the "Next-After"
// header while bookings remain after the page.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::events {

inline constexpr std::string_view kNextAfterHeader = "Next-After";
inline constexpr size_t kDefaultListingPage = 100;
inline constexpr size_t kMostListingPage = 1000;

struct ListingPage {
  std::string after;  // the listing goes on after this booking ID; empty: from the first
  size_t limit = kDefaultListingPage;
};

// The page the query asks for; nullopt when it names neither "limit" nor "after" (the listing is
// answered whole, as it always was); an error for a "limit" that is no whole number of 1 or more.
std::optional<Result<ListingPage>> ReadListingPage(const std::map<std::string, std::string>& query);

// Keeps the page's bookings, in the order of their IDs; gives the next page's cursor when bookings
// remain after it.
std::optional<std::string> TakePage(std::vector<internal::Booking>& bookings, const ListingPage& page);

}  // namespace kindrel::events
