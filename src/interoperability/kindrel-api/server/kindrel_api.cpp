#include "interoperability/kindrel-api/server/kindrel_api.hpp"

#include "interoperability/kindrel-api/server/http_server.hpp"
#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_driver_availability_and_schedule_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_interact_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_passenger_trip_request_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_search_service.hpp"
#include "logging/logger.hpp"

namespace kindrel::rest {

std::shared_ptr<const openapi::AuthorizedOperators> ReadAuthorizedOperators(const config::Config& cfg) {
  auto table = cfg.GetStringMap(kAuthorizedOperatorsKey);
  if (!table) {
    // The error may quote the configured text, keys included: it is not shown.
    logging::PlainLine(kOperatorsUnreadable);
    return std::make_shared<const openapi::AuthorizedOperators>();
  }
  auto operators = std::make_shared<const openapi::AuthorizedOperators>(*table);
  for (const auto& owner : operators->Malformed()) logging::PlainLine(std::string(kMalformedHashedKey) + owner);
  return operators;
}

std::shared_ptr<const openapi::MuxRouter> NewAPIRouter(std::shared_ptr<const config::Config> cfg,
                                                       std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                       std::shared_ptr<const storage::Storage> storage) {
  using namespace openapi;
  auto operators = ReadAuthorizedOperators(*cfg);
  ServiceDeps deps{cfg, handler, storage};
  auto bookings_filter = std::make_shared<const BookingsFilterAPIService>(deps);
  auto driver_availability = std::make_shared<const DriverAvailabilityAndScheduleAPIService>(deps);
  auto interact = std::make_shared<const InteractAPIService>(deps);
  auto passenger_trip = std::make_shared<const PassengerTripRequestAPIService>(deps);
  auto search = std::make_shared<const SearchAPIService>(deps);
  return NewRouter({
      std::make_shared<const BookingsFilterAPIController>(bookings_filter, DefaultErrorHandler, operators),
      std::make_shared<const DriverAvailabilityAndScheduleAPIController>(driver_availability, DefaultErrorHandler,
                                                                         operators),
      std::make_shared<const InteractAPIController>(interact, DefaultErrorHandler, operators),
      std::make_shared<const PassengerTripRequestAPIController>(passenger_trip, DefaultErrorHandler, operators),
      std::make_shared<const SearchAPIController>(search, DefaultErrorHandler, operators),
  });
}

void Run(std::shared_ptr<const config::Config> cfg, std::shared_ptr<const handler::KindrelServiceHandler> handler,
         std::shared_ptr<const storage::Storage> storage) {
  auto router = NewAPIRouter(cfg, std::move(handler), std::move(storage));
  auto server = HttpServer::Listen(cfg->GetString(kAddressKey), std::move(router));
  if (!server) logging::PlainFatal(server.error().message());
  Error failure = (*server)->Wait();
  logging::PlainFatal(failure.message());
}

}  // namespace kindrel::rest
