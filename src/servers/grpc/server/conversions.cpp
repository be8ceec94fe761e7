/*
 * Translates between the program's domain records and the protobuf messages of the gRPC API.
 * Users, points and preferences are copied field by field, and a booking is put together from
 * those converters. Search answers take another path: AddDriverJourneys builds each journey
 * directly inside the response through the Fill helpers, which skip empty texts. The functions
 * keep no state between calls.
 */
#include "servers/grpc/server/conversions.hpp"

#include <cmath>
#include <limits>

#include "servers/grpc/server/booking_status.hpp"
#include "servers/grpc/server/days.hpp"

namespace kindrel::grpc_server {

::User convertInternalUserToProtoUser(const internal::User& user) {
  ::User out;
  out.set_id(user.ID);
  out.set_alias(user.Alias);
  out.set_first_name(user.FirstName);
  out.set_last_name(user.LastName);
  out.set_grade(user.Grade);
  out.set_picture(user.Picture);
  out.set_gender(user.Gender);
  out.set_verified_identity(user.VerifiedIdentity);
  return out;
}

::Feature convertInternalFeatureToProtoFeature(const internal::FeaturePtr& feature) {
  ::Feature out;
  if (!feature) return out;
  // A point without coordinates leaves lat and long at 0 but still sends its address.
  if (!feature->positions.empty()) {
    const auto center = feature->Center();
    out.set_lat(center[0]);
    // The trailing underscore comes from protoc, because "long" is a C++ keyword.
    out.set_long_(center[1]);
  }
  out.set_address(feature->Address());
  return out;
}

internal::FeaturePtr FeatureFromProto(const ::Feature& feature) {
  // An unset Feature reads as lat 0, long 0 and an empty address, so it cannot be told apart here
  // from a real point at 0, 0.
  return internal::NewPoint(feature.lat(), feature.long_(), feature.address());
}

internal::User UserFromProto(const ::User& user) {
  // Whatever the wire does not carry, such as the operator, keeps the default of internal::User.
  internal::User out;
  out.ID = user.id();
  out.Alias = user.alias();
  out.FirstName = user.first_name();
  out.LastName = user.last_name();
  out.Grade = user.grade();
  out.Picture = user.picture();
  out.Gender = user.gender();
  out.VerifiedIdentity = user.verified_identity();
  return out;
}

internal::Preferences PreferencesFromProto(const ::Preferences& preferences) {
  internal::Preferences out;
  out.Smoking = preferences.smoking();
  out.Animals = preferences.animals();
  out.Music = preferences.music();
  out.Is_talker = preferences.is_talker();
  out.Luggage_size = preferences.luggage_size();
  return out;
}

int64_t WholeKilometres(double distance) {
  // Cuts toward zero on both sides: 12.9 gives 12 and -3.7 gives -3.
  const double truncated = std::trunc(distance);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a double that does not fit is undefined behaviour, so the range is checked before
  // the cast. The bounds differ on purpose: -2^63 is itself a valid int64, while 2^63 is one past
  // the largest.
  if (!std::isfinite(truncated) || truncated >= kLimit || truncated < -kLimit) return 0;
  return static_cast<int64_t>(truncated);
}

namespace {

// An empty text is left unset: it is sent as no bytes either way (proto3), and setting it would cost
// an allocation for nothing.
template <class Set>
void SetText(const std::string& text, Set set) {
  // The target field must still be unset: an empty text does not clear an older value.
  if (!text.empty()) set(text);
}

// Writes the same fields as convertInternalUserToProtoUser, but into an existing message; a field
// added to one belongs in the other too. `out` must be fresh, since empty texts are skipped.
void FillUser(const internal::User& user, ::User& out) {
  SetText(user.ID, [&](const std::string& t) { out.set_id(t); });
  SetText(user.Alias, [&](const std::string& t) { out.set_alias(t); });
  SetText(user.FirstName, [&](const std::string& t) { out.set_first_name(t); });
  SetText(user.LastName, [&](const std::string& t) { out.set_last_name(t); });
  out.set_grade(user.Grade);
  SetText(user.Picture, [&](const std::string& t) { out.set_picture(t); });
  SetText(user.Gender, [&](const std::string& t) { out.set_gender(t); });
  out.set_verified_identity(user.VerifiedIdentity);
}

void FillJourney(const internal::Driver& driver, int64_t departure_date, ::DriverJourney& journey) {
  FillUser(driver.User, *journey.mutable_user());
  // Taking the mutable car creates the submessage, so it is present even when model and brand are
  // both empty.
  auto* car = journey.mutable_car();
  SetText(driver.Car.Model, [&](const std::string& t) { car->set_model(t); });
  SetText(driver.Car.Brand, [&](const std::string& t) { car->set_brand(t); });
  journey.mutable_driver_departure_date()->set_seconds(departure_date);
  // Marks the price as present while leaving its fields at their defaults.
  journey.mutable_price();
  if (driver.Driver_departure_address) {
    SetText(driver.Driver_departure_address->Address(),
            [&](const std::string& t) { journey.set_driver_departure_address(t); });
  }
  // Taking the mutable list before the loop makes it present even with no slots. A driver of
  // neither type gets no list at all.
  if (driver.AvailabilitiesType == internal::kRegular) {
    auto* slots = journey.mutable_repeated_regular_availabilities()->mutable_regular_availabilities();
    // Reserves room once for all slots; protobuf counts in int, hence the cast.
    slots->Reserve(static_cast<int>(driver.RegularAvailabilities.size()));
    for (const auto& slot : driver.RegularAvailabilities) {
      auto* out = slots->Add();
      out->set_dayofweek(ConvertToProtoDayOfTheWeek(slot.DayOfWeek));
      SetText(slot.StartTime, [&](const std::string& t) { out->set_starttime(t); });
      SetText(slot.EndTime, [&](const std::string& t) { out->set_endtime(t); });
    }
  } else if (driver.AvailabilitiesType == internal::kPunctual) {
    auto* slots = journey.mutable_repeated_punctual_availabilities()->mutable_punctual_availabilities();
    slots->Reserve(static_cast<int>(driver.PunctualAvailabilities.size()));
    for (const auto& slot : driver.PunctualAvailabilities) {
      auto* out = slots->Add();
      out->mutable_date()->set_seconds(slot.Date);
      SetText(slot.StartTime, [&](const std::string& t) { out->set_starttime(t); });
      SetText(slot.EndTime, [&](const std::string& t) { out->set_endtime(t); });
    }
  }
}

}  // namespace

// The response must come in without journeys, because the copy below finds the previous driver's
// journey by its index in `drivers`. The pointers must not be null.
void AddDriverJourneys(const std::vector<std::shared_ptr<const internal::Driver>>& drivers, int64_t departure_date,
                       ::DriverJourneysResponse& response) {
  auto& journeys = *response.mutable_driver_journeys();
  journeys.Reserve(static_cast<int>(drivers.size()));
  for (size_t i = 0; i < drivers.size(); ++i) {
    ::DriverJourney* journey = journeys.Add();
    // Compares pointers, not contents: for A, A, B the second journey is copied from index 0 and B
    // is built, while A, B, A builds all three.
    if (i > 0 && drivers[i] == drivers[i - 1]) {
      *journey = journeys.Get(static_cast<int>(i) - 1);
    } else {
      FillJourney(*drivers[i], departure_date, *journey);
    }
  }
}

::BookingKindrel NewBookingMessage(const BookingFields& fields) {
  ::BookingKindrel out;
  out.set_id(fields.id);
  *out.mutable_driver() = convertInternalUserToProtoUser(fields.driver);
  *out.mutable_passenger() = convertInternalUserToProtoUser(fields.passenger);
  // The pickup date travels in passengerpickupdate; the message's separate pickup_date field is
  // not touched.
  out.mutable_passengerpickupdate()->set_seconds(fields.pickup_date);
  *out.mutable_passenger_departure_route() = convertInternalFeatureToProtoFeature(fields.departure);
  *out.mutable_passenger_destination_route() = convertInternalFeatureToProtoFeature(fields.destination);
  // A stored text that matches no status name exactly, such as "confirmed", goes out as CONFIRMED.
  out.set_status(ConvertInternalToProtoBookingStatus(fields.status));
  out.set_duration(fields.duration);
  // Already a whole number here; a stored fractional distance has to go through WholeKilometres
  // first.
  out.set_distance(fields.distance);
  out.mutable_price();  // the service computes no price: always the default one
  out.mutable_car()->set_model(fields.car.Model);
  out.mutable_car()->set_brand(fields.car.Brand);
  return out;
}

}  // namespace kindrel::grpc_server
