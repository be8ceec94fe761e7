/*
 * Maps status and user type numbers to their texts, and status texts back to numbers, by searching
 * small constant tables. An unmatched number becomes its digits, an unmatched status text the
 * fallback.
 */
#include "servers/grpc/server/booking_status.hpp"

#include <array>
#include <utility>

namespace kindrel::grpc_server {

namespace {

// Both directions read this table, so a status needs one entry here, and the array size raised
// with it.
constexpr std::array<std::pair<std::string_view, ::BookingKindrelStatus>, 7> kStatuses{{
    {"INITIATED", ::INITIATED},
    {"WAITING_DRIVER_CONFIRMATION", ::WAITING_DRIVER_CONFIRMATION},
    {"WAITING_PASSENGER_CONFIRMATION", ::WAITING_PASSENGER_CONFIRMATION},
    {"CONFIRMED", ::CONFIRMED},
    {"CANCELLED", ::CANCELLED},
    {"COMPLETED_PENDING_VALIDATION", ::COMPLETED_PENDING_VALIDATION},
    {"VALIDATED", ::VALIDATED},
}};

// The way back is lossy: number 99 is written as "99", which reads as CONFIRMED.
constexpr ::BookingKindrelStatus kStatusOfUnknownText = ::CONFIRMED;

constexpr std::array<std::pair<std::string_view, ::UserType>, 2> kUserTypes{{
    {"driver", ::driver},
    {"passenger", ::passenger},
}};

}  // namespace

std::string BookingStatusText(int number) {
  for (const auto& [name, value] : kStatuses) {
    if (value == number) return std::string(name);
  }
  return std::to_string(number);
}

::BookingKindrelStatus ConvertInternalToProtoBookingStatus(std::string_view text) {
  for (const auto& [name, value] : kStatuses) {
    if (name == text) return value;
  }
  return kStatusOfUnknownText;
}

std::string UserTypeText(int number) {
  for (const auto& [name, value] : kUserTypes) {
    if (value == number) return std::string(name);
  }
  return std::to_string(number);
}

}  // namespace kindrel::grpc_server
