#pragma once

#include "interoperability/kindrel-api/server/openapi/api_search.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

inline constexpr std::string_view kIdNotFound = "ID not found in the database";
// Sent, with the value "true", with a search answer that holds fewer journeys than the search found
// (services.max_journeys_per_search); an answer that holds them all has no such field.
inline constexpr std::string_view kJourneysCutHeader = "X-Journeys-Cut";

class SearchAPIService : public SearchAPIServicer {
 public:
  explicit SearchAPIService(ServiceDeps deps) : deps_(std::move(deps)) {}
  // One journey per driver the storage's search gives, in its order (a driver may come more than once).
  ServiceResult GetDriverJourneys(float departure_lat, float departure_lng, int32_t departure_date,
                                  const std::string& operator_name) const override;

 private:
  ServiceDeps deps_;
};

}  // namespace kindrel::openapi
