#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"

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

DriverJourney DriverJourneyFromRecord(const internal::Driver& d, int64_t departure_date) {
  DriverJourney j;
  j.User = UserFromRecord(d.User);
  j.Car = CarFromRecord(d.Car);
  if (d.AvailabilitiesType == internal::kRegular && !d.RegularAvailabilities.empty()) {
    auto& slots = j.RegularAvailabilities.emplace();
    for (const auto& s : d.RegularAvailabilities) slots.push_back({s.DayOfWeek, s.StartTime, s.EndTime});
  } else if (d.AvailabilitiesType == internal::kPunctual && !d.PunctualAvailabilities.empty()) {
    auto& slots = j.PunctualAvailabilities.emplace();
    for (const auto& s : d.PunctualAvailabilities) slots.push_back({Low32(s.Date), s.StartTime, s.EndTime});
  }
  j.DriverDepartureDate = departure_date;
  if (d.Driver_departure_address) j.DriverDepartureAddress = d.Driver_departure_address->Address();
  j.Price = FreePrice();
  return j;
}

}  // namespace kindrel::openapi
