/*
 * Ties the slot's three JSON names to its fields for reading, checks a filled slot for required
 * values, and writes it back under the same names. The check sees only the struct, so a member
 * left out and one sent as an empty text look alike to it.
 */
#include "interoperability/kindrel-api/server/openapi/model_regular_availability_slot.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::RegularAvailabilitySlot>& Fields<openapi::RegularAvailabilitySlot>::table() {
  using Slot = openapi::RegularAvailabilitySlot;
  static const Table<Slot> table{
      Member("dayOfWeek", &Slot::DayOfWeek),
      Member("startTime", &Slot::StartTime),
      Member("endTime", &Slot::EndTime),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

std::optional<RequiredError> AssertRegularAvailabilitySlotRequired(const RegularAvailabilitySlot& slot) {
  // Stops at the first field without a value: a slot lacking both times is reported as "startTime"
  // only.
  if (IsZeroValue(slot.DayOfWeek)) return RequiredError{"dayOfWeek"};
  if (IsZeroValue(slot.StartTime)) return RequiredError{"startTime"};
  if (IsZeroValue(slot.EndTime)) return RequiredError{"endTime"};
  return std::nullopt;
}

void WriteRegularAvailabilitySlot(json::Writer& w, const RegularAvailabilitySlot& slot) {
  w.BeginObject();
  w.Key("dayOfWeek").String(slot.DayOfWeek);
  w.Key("startTime").String(slot.StartTime);
  w.Key("endTime").String(slot.EndTime);
  w.EndObject();
}

}  // namespace kindrel::openapi
