/*
 * Turns stored drivers into the journeys a search answers with. A journey's JSON has two writers,
 * one taking the API model and one working straight from the stored driver without building the
 * model. Both must keep the same keys, order and omissions, so a change to one belongs in the
 * other too. DriverJourneyFromRecord makes the model the first writer takes, choosing the slot
 * list by the same test as the record writer.
 */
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
  // An unset list and an empty one give the same text: the key is left out, never written as an
  // empty array.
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

void WriteDriverJourney(json::Writer& w, const internal::Driver& d, int64_t departure_date) {
  w.BeginObject();
  // Follows WriteUser member by member: the first three are written even when empty, the others
  // only when they hold something.
  w.Key("user").BeginObject();
  w.Key("id").String(d.User.ID);
  w.Key("operator").String(d.User.Operator);
  w.Key("alias").String(d.User.Alias);
  w.StringIfNotEmpty("firstName", d.User.FirstName);
  w.StringIfNotEmpty("lastName", d.User.LastName);
  // Narrowed before the zero test, to match a 32-bit grade in the model: 4294967301 is written as
  // 5, while 4294967296 becomes 0 and is left out.
  w.IntIfNotZero("grade", Low32(d.User.Grade));
  w.StringIfNotEmpty("picture", d.User.Picture);
  w.StringIfNotEmpty("gender", d.User.Gender);
  w.BoolIfTrue("verifiedIdentity", d.User.VerifiedIdentity);
  w.EndObject();
  w.Key("car").BeginObject();
  w.StringIfNotEmpty("model", d.Car.Model);
  w.StringIfNotEmpty("brand", d.Car.Brand);
  w.EndObject();
  // All the slots of the driver's type, at most one list.
  if (d.AvailabilitiesType == internal::kRegular && !d.RegularAvailabilities.empty()) {
    w.Key("regular_availabilities").BeginArray();
    for (const auto& slot : d.RegularAvailabilities) {
      w.BeginObject();
      w.Key("dayOfWeek").String(slot.DayOfWeek);
      w.Key("startTime").String(slot.StartTime);
      w.Key("endTime").String(slot.EndTime);
      w.EndObject();
    }
    w.EndArray();
  } else if (d.AvailabilitiesType == internal::kPunctual && !d.PunctualAvailabilities.empty()) {
    w.Key("punctual_availabilities").BeginArray();
    for (const auto& slot : d.PunctualAvailabilities) {
      w.BeginObject();
      w.Key("date").Int(Low32(slot.Date));
      w.Key("startTime").String(slot.StartTime);
      w.Key("endTime").String(slot.EndTime);
      w.EndObject();
    }
    w.EndArray();
  }
  // Written at its full 64 bits, unlike a slot's date, which goes through Low32.
  w.Key("driver_departure_Date").Int(departure_date);
  if (d.Driver_departure_address) w.StringIfNotEmpty("driver_departure_Address", d.Driver_departure_address->Address());
  w.Key("price").BeginObject();
  w.Key("type").String(kFreePrice);
  w.EndObject();
  w.EndObject();
}

void WriteDriverJourneys(json::Writer& w, const std::vector<std::shared_ptr<const internal::Driver>>& drivers,
                         int64_t departure_date) {
  w.BeginArray();
  // Only the driver just before is remembered, compared by address: A, A, B copies the second A,
  // but A, B, A writes all three.
  const internal::Driver* last = nullptr;
  size_t from = 0, to = 0;  // where the last journey's text is
  for (size_t i = 0; i < drivers.size(); ++i) {
    const internal::Driver* driver = drivers[i].get();
    if (driver == last) {
      w.Again(from, to);
    } else {
      // Measured before the journey is written, so the comma still to come is counted in. If the
      // first journey fills 1 up to 201, the comma sits at 201 and the second journey starts at
      // 202.
      from = w.text().size() + (i > 0 ? 1 : 0);  // past the comma before it
      WriteDriverJourney(w, *driver, departure_date);
      to = w.text().size();
      last = driver;
    }
    // Only now is there a first journey to judge the size of the others by.
    if (i == 0) w.ReserveLikeFirst(drivers.size());
  }
  w.EndArray();
}

DriverJourney DriverJourneyFromRecord(internal::Driver d, int64_t departure_date) {
  DriverJourney j;
  j.User = UserFromRecord(std::move(d.User));
  j.Car = CarFromRecord(std::move(d.Car));
  // Just the list matching the driver's type is created; the other stays unset, and both do when
  // the matching one is empty.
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
