#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// A dated slot: the day as Unix seconds, the times as sent.
struct PunctualAvailabilitySlot {
  int32_t Date = 0;
  std::string StartTime;
  std::string EndTime;
  friend bool operator==(const PunctualAvailabilitySlot&, const PunctualAvailabilitySlot&) = default;
};

// "date", "startTime", "endTime".
std::optional<RequiredError> AssertPunctualAvailabilitySlotRequired(const PunctualAvailabilitySlot& slot);
void WritePunctualAvailabilitySlot(json::Writer& w, const PunctualAvailabilitySlot& slot);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::PunctualAvailabilitySlot> {
  static const Table<openapi::PunctualAvailabilitySlot>& table();
};
}  // namespace kindrel::json
