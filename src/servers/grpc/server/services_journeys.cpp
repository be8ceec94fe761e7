// The driver journey search.
#include <string>

#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

// The output cut is written only when the search succeeds. After a refused request or a failed
// search it keeps the caller's value, so it tells nothing then.
Result<::DriverJourneysResponse> KindrelServiceServerImpl::FindJourneys(const ::DriverJourneysRequest& request,
                                                                        bool& cut) const {
  if (request.departure_date().seconds() == 0 || !request.has_departure()) {
    return Fail(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  }
  const auto departure = FeatureFromProto(request.departure());
  const int64_t departure_date = request.departure_date().seconds();
  auto search = Handler->GetSharedDriverJourneys(*departure, departure_date);
  if (!search) return std::unexpected(search.error());
  cut = search->cut;
  ::DriverJourneysResponse response;
  // The date given to the search is given to the conversion as well, so both work from the same
  // whole seconds.
  AddDriverJourneys(search->drivers, departure_date, response);
  return response;
}

}  // namespace kindrel::grpc_server
