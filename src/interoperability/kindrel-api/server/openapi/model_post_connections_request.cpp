/*
 * Maps the JSON of a message between two users to its members and checks the required ones.
 */
#include "interoperability/kindrel-api/server/openapi/model_post_connections_request.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::PostConnectionsRequest>& Fields<openapi::PostConnectionsRequest>::table() {
  using R = openapi::PostConnectionsRequest;
  static const Table<R> table{
      Member("from", &R::From),
      Member("to", &R::To),
      Member("message", &R::Message),
      Member("recipientCarpoolerType", &R::RecipientCarpoolerType),
      Member("driverJourneyId", &R::DriverJourneyId),
      Member("passengerJourneyId", &R::PassengerJourneyId),
      Member("bookingId", &R::BookingId),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

// The journey and booking ids are read but not checked, so a message that refers to none of them
// passes.
std::optional<RequiredError> AssertPostConnectionsRequestRequired(const PostConnectionsRequest& r) {
  if (IsZeroValue(r.From)) return RequiredError{"from"};
  if (IsZeroValue(r.To)) return RequiredError{"to"};
  if (IsZeroValue(r.Message)) return RequiredError{"message"};
  if (IsZeroValue(r.RecipientCarpoolerType)) return RequiredError{"recipientCarpoolerType"};
  // The users' own members come after the top-level ones: with an incomplete "from" and no
  // "message", the name reported is "message".
  if (auto failed = AssertUserRequired(r.From)) return failed;
  return AssertUserRequired(r.To);
}

}  // namespace kindrel::openapi
