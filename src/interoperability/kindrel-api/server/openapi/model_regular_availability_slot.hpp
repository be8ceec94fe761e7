/*
 * Declares a weekly availability slot with its required-member check, its JSON writer and its
 * table for the JSON reader.
 */
#pragma once

#include <optional>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// A weekly slot; the texts are kept as sent.
struct RegularAvailabilitySlot {
  // DriverJourneyFromRecord fills these three by position; as all are strings, a changed order
  // would still compile and mix up the values.
  std::string DayOfWeek;
  std::string StartTime;
  std::string EndTime;
  friend bool operator==(const RegularAvailabilitySlot&, const RegularAvailabilitySlot&) = default;
};

// "dayOfWeek", "startTime", "endTime".
std::optional<RequiredError> AssertRegularAvailabilitySlotRequired(const RegularAvailabilitySlot& slot);
void WriteRegularAvailabilitySlot(json::Writer& w, const RegularAvailabilitySlot& slot);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::RegularAvailabilitySlot> {
  static const Table<openapi::RegularAvailabilitySlot>& table();
};
}  // namespace kindrel::json
