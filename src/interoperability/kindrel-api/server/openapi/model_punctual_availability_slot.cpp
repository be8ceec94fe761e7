/*
 * Reads, checks and writes an availability slot tied to one date.
 */
#include "interoperability/kindrel-api/server/openapi/model_punctual_availability_slot.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::PunctualAvailabilitySlot>& Fields<openapi::PunctualAvailabilitySlot>::table() {
  using Slot = openapi::PunctualAvailabilitySlot;
  static const Table<Slot> table{
      Member("date", &Slot::Date),
      Member("startTime", &Slot::StartTime),
      Member("endTime", &Slot::EndTime),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

// Stops at the first member at its zero value, so an empty slot yields "date". A date sent as 0
// cannot be told from one left out.
std::optional<RequiredError> AssertPunctualAvailabilitySlotRequired(const PunctualAvailabilitySlot& slot) {
  if (IsZeroValue(slot.Date)) return RequiredError{"date"};
  if (IsZeroValue(slot.StartTime)) return RequiredError{"startTime"};
  if (IsZeroValue(slot.EndTime)) return RequiredError{"endTime"};
  return std::nullopt;
}

// Writes all three members even when zero or empty, so a reader of the output can count on each
// key being there.
void WritePunctualAvailabilitySlot(json::Writer& w, const PunctualAvailabilitySlot& slot) {
  w.BeginObject();
  w.Key("date").Int(slot.Date);
  w.Key("startTime").String(slot.StartTime);
  w.Key("endTime").String(slot.EndTime);
  w.EndObject();
}

}  // namespace kindrel::openapi
