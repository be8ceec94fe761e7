/*
 * Copies records field by field between the domain types and their protobuf messages.
 * NewBookingMessage builds on the others: it converts both users and both points, and takes its
 * status from the booking status table. WholeKilometres prepares a stored distance for that
 * message's integer field, so callers apply it before filling BookingFields.
 */
#include "servers/grpc/server/conversions.hpp"

#include <cmath>
#include <limits>

#include "servers/grpc/server/booking_status.hpp"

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
  // A feature without positions has no centre to take: its coordinates stay at 0, while its
  // address is still sent.
  if (!feature->positions.empty()) {
    const auto center = feature->Center();
    // Index 0 is the latitude and 1 the longitude, the order in which FeatureFromProto passes
    // them; changing one side alone would swap the coordinates.
    out.set_lat(center[0]);
    out.set_long_(center[1]);
  }
  out.set_address(feature->Address());
  return out;
}

internal::FeaturePtr FeatureFromProto(const ::Feature& feature) {
  return internal::NewPoint(feature.lat(), feature.long_(), feature.address());
}

internal::User UserFromProto(const ::User& user) {
  // The wire carries no operator, so that field keeps its default and a caller needing one sets it
  // afterwards.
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

// Cuts before checking the range: 12.9 gives 12 and -12.9 gives -12.
int64_t WholeKilometres(double distance) {
  const double truncated = std::trunc(distance);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double that does not fit is undefined behaviour, so this check must come first. The
  // lower bound is exclusive because -2^63 itself fits in int64.
  if (!std::isfinite(truncated) || truncated >= kLimit || truncated < -kLimit) return 0;
  return static_cast<int64_t>(truncated);
}

::BookingKindrel NewBookingMessage(const BookingFields& fields) {
  ::BookingKindrel out;
  out.set_id(fields.id);
  *out.mutable_driver() = convertInternalUserToProtoUser(fields.driver);
  *out.mutable_passenger() = convertInternalUserToProtoUser(fields.passenger);
  out.mutable_passengerpickupdate()->set_seconds(fields.pickup_date);
  *out.mutable_passenger_departure_route() = convertInternalFeatureToProtoFeature(fields.departure);
  *out.mutable_passenger_destination_route() = convertInternalFeatureToProtoFeature(fields.destination);
  // Never fails: a status text without a number is sent as the fallback status.
  out.set_status(ConvertInternalToProtoBookingStatus(fields.status));
  out.set_duration(fields.duration);
  out.set_distance(fields.distance);
  out.mutable_price();  // the service computes no price: always the default one
  out.mutable_car()->set_model(fields.car.Model);
  out.mutable_car()->set_brand(fields.car.Brand);
  return out;
}

}  // namespace kindrel::grpc_server
