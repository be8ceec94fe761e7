/*
 * Checks both kinds of availability request through one template. The public functions differ only
 * in the slot check they hand in, and the first failure ends the run.
 */
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::openapi {

namespace {

template <class Slot, class SlotCheck>
std::optional<RequiredError> AssertRequired(const DriverAvailabilitiesRequest<Slot>& request, SlotCheck slot_check) {
  if (IsZeroValue(request.Address)) return RequiredError{"address"};
  if (IsZeroValue(request.Latitude)) return RequiredError{"latitude"};
  if (IsZeroValue(request.Longitude)) return RequiredError{"longitude"};
  if (IsZeroValue(request.Radius)) return RequiredError{"radius"};
  if (IsZeroValue(request.Availabilities)) return RequiredError{"availabilities"};
  if (IsZeroValue(request.User)) return RequiredError{"user"};
  // The dereference is valid only because the "availabilities" check above returns when the list
  // is absent; keep that check ahead of this loop.
  for (const auto& slot : *request.Availabilities)
    if (auto failed = slot_check(slot)) return failed;
  // Comes last, so a user that is present but incomplete is reported only once every slot has
  // passed.
  return AssertUserRequired(request.User);
}

}  // namespace

std::optional<RequiredError> AssertDriverRegularAvailabilitiesRequestRequired(
    const DriverRegularAvailabilitiesRequest& request) {
  return AssertRequired(request, AssertRegularAvailabilitySlotRequired);
}

std::optional<RequiredError> AssertDriverPunctualAvailabilitiesRequestRequired(
    const DriverPunctualAvailabilitiesRequest& request) {
  return AssertRequired(request, AssertPunctualAvailabilitySlotRequired);
}

}  // namespace kindrel::openapi
