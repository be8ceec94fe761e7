/*
 * Turns a decoded availability request into a driver record and hands it to the handler.
 * DriverRecord fills what both kinds of request have in common, each public method adds its own
 * kind of slot, and Store makes the call and shapes the answer.
 */
#include "interoperability/kindrel-api/server/openapi/api_driver_availability_and_schedule_service.hpp"

namespace kindrel::openapi {

namespace {

// Slot is deduced from the request, so one body serves both kinds. The slot lists stay empty here;
// the caller must fill the one that matches type.
template <class Slot>
internal::Driver DriverRecord(const DriverAvailabilitiesRequest<Slot>& request, std::string_view type) {
  internal::Driver driver;
  driver.User = UserRecord(request.User);
  driver.Driver_departure_address = internal::NewPoint(request.Latitude, request.Longitude, request.Address);
  driver.Radius = request.Radius;
  driver.Preferences = PreferencesRecord(request.Preferences);
  driver.AvailabilitiesType = std::string(type);
  // Filled by position: model first, then brand.
  driver.Car = internal::Car{request.Car.Model, request.Car.Brand};
  return driver;
}

// The operator the handler sees is the one named in the record's user, so the record must be
// complete before this call. Success answers 201 with the given text; on failure route_name goes
// into the internal error message.
ServiceResult Store(const ServiceDeps& deps, const internal::Driver& driver, std::string_view route_name,
                    std::string_view success) {
  if (auto stored = deps.handler->SetDriverAvailabilities(driver, handler::Caller::Operator(driver.User.Operator));
      !stored)
    return FailureAnswer(stored.error(), {.internal_error = InternalServerError(route_name)});
  return {Response(201, TextBody(std::string(success))), std::nullopt};
}

}  // namespace

ServiceResult DriverAvailabilityAndScheduleAPIService::DriverPunctualAvailabilitiesPost(
    const DriverPunctualAvailabilitiesRequest& request) const {
  internal::Driver driver = DriverRecord(request, internal::kPunctual);
  // An absent list is treated as an empty one, so the driver is still stored, with no slots. The
  // loop keeps the temporary vector from value_or alive until it ends.
  for (const auto& slot : request.Availabilities.value_or(std::vector<PunctualAvailabilitySlot>{}))
    driver.PunctualAvailabilities.push_back({slot.Date, slot.StartTime, slot.EndTime});
  return Store(deps_, driver, "DriverPunctualAvailabilitiesPost", kPunctualAvailabilitiesSet);
}

ServiceResult DriverAvailabilityAndScheduleAPIService::DriverRegularAvailabilitiesPost(
    const DriverRegularAvailabilitiesRequest& request) const {
  internal::Driver driver = DriverRecord(request, internal::kRegular);
  // Same handling of an absent list; these slots carry a day of the week where the punctual ones
  // carry a date.
  for (const auto& slot : request.Availabilities.value_or(std::vector<RegularAvailabilitySlot>{}))
    driver.RegularAvailabilities.push_back({slot.DayOfWeek, slot.StartTime, slot.EndTime});
  return Store(deps_, driver, "DriverRegularAvailabilitiesPost", kRegularAvailabilitiesSet);
}

}  // namespace kindrel::openapi
