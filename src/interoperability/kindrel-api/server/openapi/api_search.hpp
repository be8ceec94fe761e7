/*
 * Separates the driver journey search into an abstract service with typed parameters and a
 * controller that derives them from the query string. The service therefore deals with numbers
 * that have already been parsed, and reports its outcome as a ServiceResult.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::openapi {

class SearchAPIServicer {
 public:
  virtual ~SearchAPIServicer() = default;
  // Coordinates arrive in single precision and the date as a 32-bit integer; text outside those
  // ranges is refused by the controller.
  virtual ServiceResult GetDriverJourneys(float departure_lat, float departure_lng, int32_t departure_date,
                                          const std::string& operator_name) const = 0;
};

// GET "/driver_journeys".
class SearchAPIController : public Router {
 public:
  SearchAPIController(std::shared_ptr<const SearchAPIServicer> service, ErrorHandler error_handler,
                      std::shared_ptr<const AuthorizedOperators> operators);
  openapi::Routes Routes() const override;
  // Position and date are required, while a missing operator is let through.
  void GetDriverJourneys(ResponseWriter& w, Request& r) const;

 private:
  // Used without a null check, like operators_, so both must be set at construction.
  std::shared_ptr<const SearchAPIServicer> service_;
  ErrorHandler errorHandler_;
  std::shared_ptr<const AuthorizedOperators> operators_;
};

}  // namespace kindrel::openapi
