#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"

#include <utility>

#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"

namespace kindrel::openapi {

void WriteDriverJourney(json::Writer& w, const DriverJourney& j) {
  w.BeginObject();
  w.Key("user");
  WriteUser(w, j.User);
  w.Key("car");
  WriteCar(w, j.Car);
  if (j.RegularAvailabilities && !j.RegularAvailabilities->empty()) {
    w.Key("regular_availabilities").BeginArray();
    for (const auto& slot : *j.RegularAvailabilities) WriteRegularAvailabilitySlot(w, slot);
    w.EndArray();
  }
  if (j.PunctualAvailabilities && !j.PunctualAvailabilities->empty()) {
    w.Key("punctual_availabilities").BeginArray();
    for (const auto& slot : *j.PunctualAvailabilities) WritePunctualAvailabilitySlot(w, slot);
    w.EndArray();
  }
  w.Key("driver_departure_Date").Int(j.DriverDepartureDate);
  w.StringIfNotEmpty("driver_departure_Address", j.DriverDepartureAddress);
  w.Key("price");
  WritePrice(w, j.Price);
  w.EndObject();
}

DriverJourney DriverJourneyFromRecord(internal::Driver d, int64_t departure_date) {
  DriverJourney j;
  j.User = UserFromRecord(std::move(d.User));
  j.Car = CarFromRecord(std::move(d.Car));
  if (d.AvailabilitiesType == internal::kRegular && !d.RegularAvailabilities.empty()) {
    auto& slots = j.RegularAvailabilities.emplace();
    slots.reserve(d.RegularAvailabilities.size());
    for (auto& s : d.RegularAvailabilities)
      slots.push_back({std::move(s.DayOfWeek), std::move(s.StartTime), std::move(s.EndTime)});
  } else if (d.AvailabilitiesType == internal::kPunctual && !d.PunctualAvailabilities.empty()) {
    auto& slots = j.PunctualAvailabilities.emplace();
    slots.reserve(d.PunctualAvailabilities.size());
    for (auto& s : d.PunctualAvailabilities)
      slots.push_back({Low32(s.Date), std::move(s.StartTime), std::move(s.EndTime)});
  }
  j.DriverDepartureDate = departure_date;
  if (d.Driver_departure_address) j.DriverDepartureAddress = d.Driver_departure_address->Address();
  j.Price = FreePrice();
  return j;
}

}  // namespace kindrel::openapi
