#include "interoperability/kindrel-api/server/openapi/api_search_service.hpp"

#include <vector>

#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"

namespace kindrel::openapi {

ServiceResult SearchAPIService::GetDriverJourneys(float departure_lat, float departure_lng, int32_t departure_date,
                                                  const std::string&) const {
  auto departure =
      internal::NewPointWithoutProperties(static_cast<double>(departure_lat), static_cast<double>(departure_lng));
  // Through the handler, which answers at most its bound of journeys; the answer is written from the
  // drivers as the storage shares them.
  auto search = deps_.handler->GetSharedDriverJourneys(*departure, static_cast<int64_t>(departure_date));
  if (!search) return FailureAnswer(search.error(), {.not_found = kIdNotFound});
  const bool cut = search->cut;
  ImplResponse response = Response(200, [drivers = std::move(search->drivers), departure_date](json::Writer& w) {
    WriteDriverJourneys(w, drivers, departure_date);
  });
  if (cut) response.Headers.emplace_back(std::string(kJourneysCutHeader), "true");
  return {std::move(response), std::nullopt};
}

}  // namespace kindrel::openapi
