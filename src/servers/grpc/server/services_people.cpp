// Publishing drivers (weekly or dated slots) and passengers.
#include <string>
#include <utility>

#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/days.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

// The slot count is passed in because weekly and dated requests keep their slots in different
// message types. An unset radius reads as 0, so 0 counts as missing; no other bound on the radius
// is checked here.
bool HasRequiredDriverFields(const ::DriverRequest& request, int slot_count) {
  return !request.driver().id().empty() && !request.driver().alias().empty() && slot_count > 0 &&
         request.has_driver_address() && request.driver_radius() != 0;
}

// The driver without its slots; an absent car or preferences message reads as the default one.
internal::Driver DriverFromRequest(const ::DriverRequest& request, std::string_view availabilities_type) {
  internal::Driver driver;
  driver.Driver_departure_address = FeatureFromProto(request.driver_address());
  driver.Radius = request.driver_radius();
  driver.User = UserFromProto(request.driver());
  driver.AvailabilitiesType = std::string(availabilities_type);
  driver.Car.Model = request.car().model();
  driver.Car.Brand = request.car().brand();
  driver.Preferences = PreferencesFromProto(request.preferences());
  return driver;
}

}  // namespace

// Builds the part common to both kinds of driver, appends one weekly slot per request entry in the
// request's order, then hands the driver over. A handler error is passed on as it is, without the
// Translate step the booking methods use.
Result<::DriverAvailabilitiesResponse> KindrelServiceServerImpl::SetRegular(
    const ::DriverRegularAvailabilities& request) const {
  if (!HasRequiredDriverFields(request.driver_request(), request.driver_availabilities_size())) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  internal::Driver driver = DriverFromRequest(request.driver_request(), internal::kRegular);
  for (const auto& slot : request.driver_availabilities()) {
    driver.RegularAvailabilities.push_back({DayOfWeekText(slot.dayofweek()), slot.starttime(), slot.endtime()});
  }
  // The driver is moved into the call, so every slot has to be appended before it and the object
  // must not be relied on afterwards.
  if (auto stored = Handler->SetDriverAvailabilities(std::move(driver)); !stored) {
    return std::unexpected(stored.error());
  }
  ::DriverAvailabilitiesResponse response;
  response.set_success(true);
  return response;
}

// Takes the same path as SetRegular, but marks the driver kPunctual and fills
// PunctualAvailabilities, where a slot has a date in seconds in place of a weekday.
// RegularAvailabilities is left as it was built.
Result<::DriverAvailabilitiesResponse> KindrelServiceServerImpl::SetPunctual(
    const ::DriverPunctualAvailabilities& request) const {
  if (!HasRequiredDriverFields(request.driver_request(), request.driver_availabilities_size())) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  internal::Driver driver = DriverFromRequest(request.driver_request(), internal::kPunctual);
  for (const auto& slot : request.driver_availabilities()) {
    // An absent date reads as 0; nanoseconds are dropped.
    driver.PunctualAvailabilities.push_back({slot.date().seconds(), slot.starttime(), slot.endtime()});
  }
  if (auto stored = Handler->SetDriverAvailabilities(std::move(driver)); !stored) {
    return std::unexpected(stored.error());
  }
  ::DriverAvailabilitiesResponse response;
  response.set_success(true);
  return response;
}

// Only the user's id and alias are required. Absent preferences read as the default message, and
// nothing but the user and the preferences is filled in for the handler.
Result<::PassengerTripResponse> KindrelServiceServerImpl::SetPassenger(const ::PassengerTripRequest& request) const {
  if (request.passenger().id().empty() || request.passenger().alias().empty()) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  internal::Passenger passenger;
  passenger.User = UserFromProto(request.passenger());
  passenger.Preferences = PreferencesFromProto(request.preferences());
  if (auto stored = Handler->SetPassengerTrip(std::move(passenger)); !stored) {
    return std::unexpected(stored.error());
  }
  ::PassengerTripResponse response;
  // Reached only once the handler has accepted the passenger; a failure travels as the error, not
  // as success set to false.
  response.set_success(true);
  return response;
}

}  // namespace kindrel::grpc_server
