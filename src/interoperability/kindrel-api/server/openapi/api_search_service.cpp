#include "interoperability/kindrel-api/server/openapi/api_search_service.hpp"

#include <vector>

#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"

namespace kindrel::openapi {

ServiceResult SearchAPIService::GetDriverJourneys(float departure_lat, float departure_lng, int32_t departure_date,
                                                  const std::string&) const {
  auto departure =
      internal::NewPointWithoutProperties(static_cast<double>(departure_lat), static_cast<double>(departure_lng));
  // Through the handler, which answers at most its bound of journeys.
  auto drivers = deps_.handler->GetDriverJourneys(*departure, static_cast<int64_t>(departure_date));
  if (!drivers) return FailureAnswer(drivers.error(), {.not_found = kIdNotFound});
  std::vector<DriverJourney> journeys;
  journeys.reserve(drivers->size());
  for (auto& driver : *drivers) journeys.push_back(DriverJourneyFromRecord(std::move(driver), departure_date));
  return {Response(200,
                   [journeys = std::move(journeys)](json::Writer& w) {
                     w.BeginArray();
                     for (size_t i = 0; i < journeys.size(); ++i) {
                       WriteDriverJourney(w, journeys[i]);
                       if (i == 0) w.ReserveLikeFirst(journeys.size());
                     }
                     w.EndArray();
                   }),
          std::nullopt};
}

}  // namespace kindrel::openapi
