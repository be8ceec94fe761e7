/*
 * Defines one request template for regular and punctual slots, together with its JSON member table
 * and the declarations of its checks. The table is a partial specialisation of json::Fields, so
 * each slot type gets a table of its own from the same code. The checks expect a request already
 * filled, in which members missing from the JSON still hold their defaults.
 */
#pragma once

// Bodies of the two availability posts, identical but for the slot type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/model_car.hpp"
#include "interoperability/kindrel-api/server/openapi/model_preferences.hpp"
#include "interoperability/kindrel-api/server/openapi/model_punctual_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_regular_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

template <class Slot>
struct DriverAvailabilitiesRequest {
  std::string Address;
  double Latitude = 0;
  double Longitude = 0;
  int32_t Radius = 0;
  std::optional<std::vector<Slot>> Availabilities;  // absent (or null) differs from an empty list
  openapi::User User;
  // Neither the preferences nor the car is looked at by the required check, so a request without
  // them passes with default values.
  openapi::Preferences Preferences;
  openapi::Car Car;
};

using DriverRegularAvailabilitiesRequest = DriverAvailabilitiesRequest<RegularAvailabilitySlot>;
using DriverPunctualAvailabilitiesRequest = DriverAvailabilitiesRequest<PunctualAvailabilitySlot>;

// "address", "latitude", "longitude", "radius", "availabilities", "user"; then each slot, then "user".
std::optional<RequiredError> AssertDriverRegularAvailabilitiesRequestRequired(
    const DriverRegularAvailabilitiesRequest& request);
// The same order, with "date", "startTime" and "endTime" checked in each slot.
std::optional<RequiredError> AssertDriverPunctualAvailabilitiesRequestRequired(
    const DriverPunctualAvailabilitiesRequest& request);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <class Slot>
struct Fields<openapi::DriverAvailabilitiesRequest<Slot>> {
  static const Table<openapi::DriverAvailabilitiesRequest<Slot>>& table() {
    using R = openapi::DriverAvailabilitiesRequest<Slot>;
    // A separate static for each slot type, built on first use. A member added to the struct is
    // read from JSON only once it is listed here as well.
    static const Table<R> table{
        Member("address", &R::Address),
        Member("latitude", &R::Latitude),
        Member("longitude", &R::Longitude),
        Member("radius", &R::Radius),
        Member("availabilities", &R::Availabilities),
        Member("user", &R::User),
        Member("preferences", &R::Preferences),
        Member("car", &R::Car),
    };
    return table;
  }
};
}  // namespace kindrel::json
