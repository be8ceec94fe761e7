#pragma once

#include <optional>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "support/json_reader.hpp"

namespace kindrel::openapi {

// A message between two users.
struct PostConnectionsRequest {
  User From;
  User To;
  std::string Message;
  std::string RecipientCarpoolerType;
  std::string DriverJourneyId;
  std::string PassengerJourneyId;
  std::string BookingId;
};

// "from", "to", "message", "recipientCarpoolerType"; then the users "from" and "to".
std::optional<RequiredError> AssertPostConnectionsRequestRequired(const PostConnectionsRequest& request);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::PostConnectionsRequest> {
  static const Table<openapi::PostConnectionsRequest>& table();
};
}  // namespace kindrel::json
