/*
 * Serves the driver journey search: it checks the operator, reads position and date from the query
 * string, and hands the typed values to the service. The first parameter that cannot be read ends
 * the request before the service is called.
 */
#include "interoperability/kindrel-api/server/openapi/api_search.hpp"

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"

namespace kindrel::openapi {

SearchAPIController::SearchAPIController(std::shared_ptr<const SearchAPIServicer> service, ErrorHandler error_handler,
                                         std::shared_ptr<const AuthorizedOperators> operators)
    : service_(std::move(service)), errorHandler_(std::move(error_handler)), operators_(std::move(operators)) {}

openapi::Routes SearchAPIController::Routes() const {
  return {
      {"GetDriverJourneys",
       {"Get", "/driver_journeys", [this](ResponseWriter& w, Request& r) { GetDriverJourneys(w, r); }}},
  };
}

void SearchAPIController::GetDriverJourneys(ResponseWriter& w, Request& r) const {
  if (!Authorize(r, *operators_, w)) return;
  // Parsed once into a map because several keys are looked up; a repeated key keeps its first
  // value.
  auto query = ParseQueryFirstValues(r.raw_query);
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  // Parameters are read in this order; the first fault ends the request.
  auto lat = parseNumericParameter<float>(get("departureLat"), WithRequire<float>(parseFloat32));
  // The null result tells the error handler that no service answer exists; DefaultErrorHandler
  // gives 400 for a ParsingError.
  if (!lat) return errorHandler_(w, r, ParsingError{lat.error()}, nullptr);
  auto lng = parseNumericParameter<float>(get("departureLng"), WithRequire<float>(parseFloat32));
  if (!lng) return errorHandler_(w, r, ParsingError{lng.error()}, nullptr);
  // WithRequire matters here: parseInt32 alone reads an empty text as 0, so a missing date would
  // pass as a real one.
  auto date = parseNumericParameter<int32_t>(get("departureDate"), WithRequire<int32_t>(parseInt32));
  if (!date) return errorHandler_(w, r, ParsingError{date.error()}, nullptr);
  // The operator is passed on unchecked, as an empty string when absent.
  WriteResult(w, r, errorHandler_, service_->GetDriverJourneys(*lat, *lng, *date, get("operator")));
}

}  // namespace kindrel::openapi
