// The operator check. The input is the "Authorization" value, a newline, the query string, a newline,
// then the body. An accepted request must carry "Bearer <known key>", keep its body byte for byte, and
// must not let the operation act for an operator other than the key's owner.

#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_passenger_trip_request.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "operators.hpp"
#include "support/json_reader.hpp"

namespace {

using namespace kindrel;

const openapi::AuthorizedOperators& Table() {
  static const openapi::AuthorizedOperators table{
      {std::string(fuzz::kKeyOfExample), std::string(fuzz::kExampleOperator)},
      {std::string(fuzz::kKeyOfOther), std::string(fuzz::kOtherOperator)},
  };
  return table;
}

std::string_view NextLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

// The operators that the operations behind the check would act for, as each decodes the same body.
template <class Model, class Get>
void ExpectOwner(std::string_view body, const std::string& owner, Get get) {
  auto decoded = json::DecodeStrict<Model>(body);
  if (!decoded) return;
  const std::string& acting = get(*decoded);
  if (!acting.empty() && acting != owner) fuzz::Broken("an accepted request acts for another operator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::AsText(data, size);
  std::string_view authorization = NextLine(rest);
  std::string_view query = NextLine(rest);

  openapi::Request request;
  request.method = rest.empty() ? "GET" : "POST";
  request.path = "/bookings";
  request.raw_path = "/bookings";
  request.raw_query = std::string(query);
  request.request_uri = "/bookings?" + request.raw_query;
  if (authorization != "-") request.headers.emplace_back("Authorization", std::string(authorization));
  request.body = std::string(rest);

  bool accepted = openapi::CheckOperatorAuthorization(request, Table());
  if (request.body != rest) fuzz::Broken("the check changed the body");
  if (!accepted) return 0;

  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) fuzz::Broken("accepted without the Bearer scheme");
  const std::string* entry = Table().OwnerOf(authorization.substr(kScheme.size()));
  if (entry == nullptr) fuzz::Broken("accepted with an unknown key");
  const std::string& owner = *entry;

  ExpectOwner<openapi::BookingRequest>(rest, owner, [](const auto& m) -> const std::string& { return m.Operator; });
  ExpectOwner<openapi::PassengerTripRequest>(rest, owner,
                                             [](const auto& m) -> const std::string& { return m.User.Operator; });
  ExpectOwner<openapi::DriverRegularAvailabilitiesRequest>(
      rest, owner, [](const auto& m) -> const std::string& { return m.User.Operator; });
  ExpectOwner<openapi::DriverPunctualAvailabilitiesRequest>(
      rest, owner, [](const auto& m) -> const std::string& { return m.User.Operator; });
  return 0;
}
