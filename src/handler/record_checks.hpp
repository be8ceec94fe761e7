#pragma once

// Values that would be stored wrongly or break later reads are refused before anything is written,
// whichever door they come through.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::handler {

// "<name> holds a NUL character": the database cannot store the character, and cuts the text there.
inline constexpr std::string_view kHoldsNul = " holds a NUL character";
inline constexpr std::string_view kLatitudeOutOfRange = "latitude must be a finite number from -90 to 90";
inline constexpr std::string_view kLongitudeOutOfRange = "longitude must be a finite number from -180 to 180";
// "a driver has at most <n> availabilities"
inline constexpr std::string_view kTooManySlotsPrefix = "a driver has at most ";
inline constexpr std::string_view kTooManySlotsSuffix = " availabilities";

// A year of daily dated slots fits, with room to spare.
inline constexpr size_t kDefaultMaxSlotsPerDriver = 500;
// Wider than any volunteer drives to fetch a passenger, and far from the half of the earth's
// circumference that reaches every point.
inline constexpr int64_t kDefaultMaxRadiusKm = 1000;
// Well above any real search's answer.
inline constexpr size_t kDefaultMaxJourneysPerSearch = 2000;
// "a driver's radius is at most <n> km"
inline constexpr std::string_view kRadiusTooWidePrefix = "a driver's radius is at most ";
inline constexpr std::string_view kRadiusTooWideSuffix = " km";
// "an operator publishes at most <n> drivers"
inline constexpr std::string_view kTooManyDriversPrefix = "an operator publishes at most ";
inline constexpr std::string_view kTooManyDriversSuffix = " drivers";

// Every check fails with invalid argument.
Result<void> CheckText(std::string_view text, std::string_view name);
// Its texts, its departure point, the number of slots of its type and their times, which the search
// reads in the layout "3:04 PM" (the reader's own error is the answer).
// A radius above `max_radius_km` is refused as well.
Result<void> CheckDriver(const internal::Driver& driver, size_t max_slots, int64_t max_radius_km = kDefaultMaxRadiusKm);
Result<void> CheckPassenger(const internal::Passenger& passenger);
// Its texts and both points.
Result<void> CheckBookingRequest(const internal::BookingRequest& request);

}  // namespace kindrel::handler
