#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interoperability/kindrel-api/server/openapi/model_car.hpp"
#include "interoperability/kindrel-api/server/openapi/model_price.hpp"
#include "interoperability/kindrel-api/server/openapi/model_punctual_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_regular_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "internal/records.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// One driver found by the journey search.
struct DriverJourney {
  openapi::User User;
  openapi::Car Car;
  std::optional<std::vector<RegularAvailabilitySlot>> RegularAvailabilities;
  std::optional<std::vector<PunctualAvailabilitySlot>> PunctualAvailabilities;
  int64_t DriverDepartureDate = 0;
  std::string DriverDepartureAddress;
  openapi::Price Price;
};

void WriteDriverJourney(json::Writer& w, const DriverJourney& journey);
// The same text as the journey made from the record would give, written from the record itself.
void WriteDriverJourney(json::Writer& w, const internal::Driver& driver, int64_t departure_date);
// The answer of a search: its journeys as one array, a driver listed twice written once and copied.
void WriteDriverJourneys(json::Writer& w, const std::vector<std::shared_ptr<const internal::Driver>>& drivers,
                         int64_t departure_date);

// The driver with all the slots of its type (at most one list), the request's departure date and
// the price "FREE". The record's texts and slots are moved into the journey.
DriverJourney DriverJourneyFromRecord(internal::Driver driver, int64_t departure_date);

}  // namespace kindrel::openapi
