// The strict JSON decoder on every REST request model, followed by the model's required-member check.

#include "fuzz_input.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_car.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_passenger_trip_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_post_connections_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_preferences.hpp"
#include "interoperability/kindrel-api/server/openapi/model_punctual_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_regular_availability_slot.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "support/json_reader.hpp"

namespace {

using namespace kindrel;

// For models decoded without a required-member check: the result is discarded, and the run itself
// is the test.
template <class Model>
void DecodeOnly(std::string_view body) {
  auto decoded = json::DecodeStrict<Model>(body);
  (void)decoded;
}

// Check takes the decoded model and returns an empty value when no member is missing, otherwise an
// error with a message and a Field. It runs only on a body that decoded.
template <class Model, class Check>
void DecodeAndCheck(std::string_view body, Check check) {
  auto decoded = json::DecodeStrict<Model>(body);
  if (!decoded) {
    // Refusing a body is a normal outcome, but the refusal must say why.
    if (decoded.error().message().empty()) fuzz::Broken("decoding error without a message");
    return;
  }
  // The && order matters: missing is dereferenced only when it is set. An empty Field would pass,
  // since find locates an empty string at position 0.
  if (auto missing = check(*decoded); missing && missing->message().find(missing->Field) == std::string::npos)
    fuzz::Broken("required-member message does not name the member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kindrel::openapi;
  // The count must equal the number of cases below: a case numbered 10 or more would never be
  // reached until it is raised. A first byte of 23 gives 23 % 10 = 3, the passenger trip, and the
  // bytes after it are the body. Empty input selects case 0 with an empty body. Changing the count
  // also changes which model a saved input reaches.
  auto in = kindrel::fuzz::Select(data, size, 10);
  switch (in.choice) {
    case 0: DecodeAndCheck<BookingRequest>(in.rest, AssertBookingRequestRequired); break;
    case 1:
      DecodeAndCheck<DriverRegularAvailabilitiesRequest>(in.rest, AssertDriverRegularAvailabilitiesRequestRequired);
      break;
    case 2:
      DecodeAndCheck<DriverPunctualAvailabilitiesRequest>(in.rest, AssertDriverPunctualAvailabilitiesRequestRequired);
      break;
    case 3: DecodeAndCheck<PassengerTripRequest>(in.rest, AssertPassengerTripRequestRequired); break;
    case 4: DecodeAndCheck<PostConnectionsRequest>(in.rest, AssertPostConnectionsRequestRequired); break;
    case 5: DecodeAndCheck<User>(in.rest, AssertUserRequired); break;
    case 6: DecodeAndCheck<RegularAvailabilitySlot>(in.rest, AssertRegularAvailabilitySlotRequired); break;
    case 7: DecodeAndCheck<PunctualAvailabilitySlot>(in.rest, AssertPunctualAvailabilitySlotRequired); break;
    case 8: DecodeOnly<Preferences>(in.rest); break;
    case 9: DecodeOnly<Car>(in.rest); break;
  }
  return 0;
}
