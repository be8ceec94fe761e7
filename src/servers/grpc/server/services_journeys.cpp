// The driver journey search.
#include <string>

#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/days.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

::DriverJourney JourneyOf(const internal::Driver& driver, int64_t departure_date) {
  ::DriverJourney journey;
  *journey.mutable_user() = convertInternalUserToProtoUser(driver.User);
  journey.mutable_car()->set_model(driver.Car.Model);
  journey.mutable_car()->set_brand(driver.Car.Brand);
  // Every journey carries the requested time, not one taken from the driver's slots.
  journey.mutable_driver_departure_date()->set_seconds(departure_date);
  journey.mutable_price();
  journey.set_driver_departure_address(driver.Driver_departure_address ? driver.Driver_departure_address->Address()
                                                                       : std::string());
  // A stored list of the driver's type is sent even when it holds no slot.
  if (driver.AvailabilitiesType == internal::kRegular) {
    auto* slots = journey.mutable_repeated_regular_availabilities();
    for (const auto& slot : driver.RegularAvailabilities) {
      auto* out = slots->add_regular_availabilities();
      out->set_dayofweek(ConvertToProtoDayOfTheWeek(slot.DayOfWeek));
      out->set_starttime(slot.StartTime);
      out->set_endtime(slot.EndTime);
    }
  } else if (driver.AvailabilitiesType == internal::kPunctual) {
    auto* slots = journey.mutable_repeated_punctual_availabilities();
    for (const auto& slot : driver.PunctualAvailabilities) {
      auto* out = slots->add_punctual_availabilities();
      out->mutable_date()->set_seconds(slot.Date);
      out->set_starttime(slot.StartTime);
      out->set_endtime(slot.EndTime);
    }
  }
  return journey;
}

}  // namespace

Result<::DriverJourneysResponse> KindrelServiceServerImpl::FindJourneys(const ::DriverJourneysRequest& request) const {
  if (request.departure_date().seconds() == 0 || !request.has_departure()) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  const auto departure = FeatureFromProto(request.departure());
  const int64_t departure_date = request.departure_date().seconds();
  auto drivers = Handler->GetDriverJourneys(*departure, departure_date);
  if (!drivers) return std::unexpected(drivers.error());

  ::DriverJourneysResponse response;
  for (const auto& driver : *drivers) *response.add_driver_journeys() = JourneyOf(driver, departure_date);
  return response;
}

}  // namespace kindrel::grpc_server
