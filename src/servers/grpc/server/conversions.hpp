#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records.hpp"
#include "kindrel-api-types.pb.h"
#include "kindrel-api.pb.h"

namespace kindrel::grpc_server {

// A domain user as sent on the wire; the operator is not sent.
::User convertInternalUserToProtoUser(const internal::User& user);

// A stored point as sent on the wire: lat from its first coordinate, long from its second, address
// from its "name". A missing point is sent as the empty Feature.
::Feature convertInternalFeatureToProtoFeature(const internal::FeaturePtr& feature);

// A point received from the wire: Point [lat, long] with "name" = address.
internal::FeaturePtr FeatureFromProto(const ::Feature& feature);

internal::User UserFromProto(const ::User& user);
internal::Preferences PreferencesFromProto(const ::Preferences& preferences);

// Whole kilometres of a stored distance, fraction cut off toward zero; a value outside int64 (or
// not a number) cannot travel as one and is sent as 0.
int64_t WholeKilometres(double distance);

// Everything a wire booking is built from.
struct BookingFields {
  std::string id;
  std::string status;
  internal::User driver;
  internal::User passenger;
  int64_t pickup_date = 0;
  internal::FeaturePtr departure;
  internal::FeaturePtr destination;
  int64_t duration = 0;
  int64_t distance = 0;
  internal::Car car;
};

// The journeys of a search added to its answer, each built in place from its driver: the requested
// time (not one of the driver's slots), the default price, and the stored list of the driver's type
// even when it holds no slot. A driver listed twice in a row is built once and copied.
void AddDriverJourneys(const std::vector<std::shared_ptr<const internal::Driver>>& drivers, int64_t departure_date,
                       ::DriverJourneysResponse& response);

// Trailing metadata of a search answer that holds fewer journeys than the search found; an answer
// that holds them all has none.
inline constexpr std::string_view kJourneysCutMetadata = "x-journeys-cut";

// A wire booking with the default price; pickup_date (field 12) is left unset.
::BookingKindrel NewBookingMessage(const BookingFields& fields);

}  // namespace kindrel::grpc_server
