/*
 * Checks drivers, passengers and booking requests and answers the first value it refuses as an
 * invalid argument. The checks of whole records hand their parts to shared helpers for texts,
 * points and slots, and CheckText sits beneath them all. Each step returns as soon as it fails, so
 * the order of the steps decides which message comes back. Nothing is changed or stored here.
 */
#include "handler/record_checks.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/clock.hpp"

namespace kindrel::handler {
namespace {

using NamedText = std::pair<std::string_view, std::string_view>;

// The pairs are views of the record's own strings, so nothing is copied. The name is there only
// for the message, and the first text refused ends the loop.
Result<void> CheckTexts(std::initializer_list<NamedText> texts) {
  for (const auto& [name, text] : texts) {
    if (auto ok = CheckText(text, name); !ok) return ok;
  }
  return {};
}

Result<void> CheckUser(const internal::User& user) {
  return CheckTexts({{"id", user.ID},
                     {"operator", user.Operator},
                     {"alias", user.Alias},
                     {"firstName", user.FirstName},
                     {"lastName", user.LastName},
                     {"picture", user.Picture},
                     {"gender", user.Gender}});
}

// A point the search and the distance can use; an absent one is left to the storage's own rules.
Result<void> CheckPoint(const internal::FeaturePtr& point, std::string_view address_name) {
  if (point == nullptr) return {};
  if (point->name) {
    if (auto ok = CheckText(*point->name, address_name); !ok) return ok;
  }
  // A point without positions passes here, before Lat() and Lon() are called on it.
  if (point->positions.empty()) return {};
  const double lat = point->Lat(), lon = point->Lon();
  // The finite test is needed for NaN, which compares false with everything: abs(NaN) > 90 is
  // false and would let it through. The limits themselves, 90 and 180, are accepted.
  if (!std::isfinite(lat) || std::abs(lat) > 90) return Fail(Error::InvalidArgument(std::string(kLatitudeOutOfRange)));
  if (!std::isfinite(lon) || std::abs(lon) > 180)
    return Fail(Error::InvalidArgument(std::string(kLongitudeOutOfRange)));
  return {};
}

// Start, then end, with the reader the search uses.
template <class Slot>
Result<void> CheckSlotTimes(const Slot& slot) {
  if (auto ok = CheckTexts({{"startTime", slot.StartTime}, {"endTime", slot.EndTime}}); !ok) return ok;
  // The times read are dropped; only whether they can be read counts. The parser's own message
  // becomes the text of the refusal.
  for (std::string_view time : {std::string_view(slot.StartTime), std::string_view(slot.EndTime)}) {
    if (auto read = clock::ParseKitchen(time); !read) return Fail(Error::InvalidArgument(read.error().message()));
  }
  return {};
}

template <class Slot>
Result<void> CheckSlots(const std::vector<Slot>& slots, size_t max_slots) {
  // Counted before any slot is parsed, so an overlong list costs no more than this comparison.
  // With a limit of 10, ten slots pass and eleven are refused.
  if (slots.size() > max_slots) {
    std::string text(kTooManySlotsPrefix);
    text += std::to_string(max_slots);
    text += kTooManySlotsSuffix;
    return Fail(Error::InvalidArgument(std::move(text)));
  }
  for (const auto& slot : slots) {
    // Decided at compile time: a slot type without a DayOfWeek field skips the check, which lets
    // one template serve both kinds of slots.
    if constexpr (requires { slot.DayOfWeek; }) {
      if (auto ok = CheckText(slot.DayOfWeek, "dayOfWeek"); !ok) return ok;
    }
    if (auto ok = CheckSlotTimes(slot); !ok) return ok;
  }
  return {};
}

}  // namespace

// PostgreSQL's text values cannot hold a NUL byte, so one anywhere in the text is refused. The
// search goes by the view's length and does not stop at the first NUL as a C string would. Empty
// text passes.
Result<void> CheckText(std::string_view text, std::string_view name) {
  if (text.find('\0') == std::string_view::npos) return {};
  std::string message(name);
  message += kHoldsNul;
  return Fail(Error::InvalidArgument(std::move(message)));
}

Result<void> CheckDriver(const internal::Driver& driver, size_t max_slots, int64_t max_radius_km) {
  if (auto ok = CheckUser(driver.User); !ok) return ok;
  // A radius equal to the limit is accepted.
  if (driver.Radius > max_radius_km) {
    return Fail(Error::InvalidArgument(std::string(kRadiusTooWidePrefix) + std::to_string(max_radius_km) +
                                       std::string(kRadiusTooWideSuffix)));
  }
  if (auto ok = CheckTexts({{"model", driver.Car.Model}, {"brand", driver.Car.Brand}}); !ok) return ok;
  if (auto ok = CheckPoint(driver.Driver_departure_address, "address"); !ok) return ok;
  // Only the slots of the driver's own type are stored, so only they are checked.
  if (driver.AvailabilitiesType == internal::kRegular) return CheckSlots(driver.RegularAvailabilities, max_slots);
  if (driver.AvailabilitiesType == internal::kPunctual) return CheckSlots(driver.PunctualAvailabilities, max_slots);
  // A driver of any other type passes without a look at either list.
  return {};
}

Result<void> CheckPassenger(const internal::Passenger& passenger) { return CheckUser(passenger.User); }

// The ids and the status are checked only as texts: whether the users exist, or the status is a
// known one, is not settled here. Either address may be null, which CheckPoint accepts.
Result<void> CheckBookingRequest(const internal::BookingRequest& request) {
  if (auto ok = CheckTexts({{"id", request.ID},
                            {"passengerId", request.Passenger_id},
                            {"driverId", request.Driver_id},
                            {"status", request.Status},
                            {"operator", request.Operator}});
      !ok)
    return ok;
  if (auto ok = CheckPoint(request.Departure_address, "departure_address"); !ok) return ok;
  return CheckPoint(request.Destination_address, "destination_address");
}

}  // namespace kindrel::handler
