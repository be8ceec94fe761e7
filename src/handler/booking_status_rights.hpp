#pragma once

// Who may give a booking which status. A booking has two parties, the operator of its passenger and
// the operator of its driver; the operator's own door is both. The driver's side confirms, either
// side cancels, and a booking that is cancelled or validated keeps that status.

#include <array>
#include <string_view>

#include "handler/caller.hpp"
#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::handler {

// Every status a booking may be given, in the order the booking goes through them.
inline constexpr std::array<std::string_view, 7> kBookingStatuses = {
    "INITIATED",
    "WAITING_DRIVER_CONFIRMATION",
    "WAITING_PASSENGER_CONFIRMATION",
    "CONFIRMED",
    "CANCELLED",
    "COMPLETED_PENDING_VALIDATION",
    "VALIDATED",
};

inline constexpr std::string_view kUnknownBookingStatus =
    "status must be one of INITIATED, WAITING_DRIVER_CONFIRMATION, WAITING_PASSENGER_CONFIRMATION, CONFIRMED, "
    "CANCELLED, COMPLETED_PENDING_VALIDATION, VALIDATED";
// "a booking that is CANCELLED stays CANCELLED"
inline constexpr std::string_view kFinalStatusPrefix = "a booking that is ";
inline constexpr std::string_view kFinalStatusMiddle = " stays ";
inline constexpr std::string_view kOnlyDriverSide = "only the operator of the booking's driver gives it this status";
inline constexpr std::string_view kOnlyPassengerSide =
    "only the operator of the booking's passenger gives it this status";
inline constexpr std::string_view kOnlyParties =
    "only the operators of the booking's passenger and driver change its status";

bool IsBookingStatus(std::string_view status);
// Cancelled and validated bookings keep their status.
bool IsFinalBookingStatus(std::string_view status);

// Invalid argument for a status that is none of the above.
Result<void> CheckBookingStatus(std::string_view status);
// Whether `caller` may give `booking`, as it is stored now, the status `wanted` (a known one):
// not allowed for a party without that right, invalid argument for a booking whose status is final.
// Giving a booking the status it has already changes nothing, and is allowed to either party.
Result<void> MayGiveStatus(const Caller& caller, const internal::Booking& booking, std::string_view wanted);

}  // namespace kindrel::handler
