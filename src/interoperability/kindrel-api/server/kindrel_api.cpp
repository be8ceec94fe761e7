/*
 * Builds the REST door in steps, from the configuration to a listening server. The operator table
 * is read first and handed to ReadDoorSettings, which joins it with the address, the limits and
 * the TLS context; Start then wires services and controllers into a router and opens the listener.
 * One table object is shared by the controllers and the server's per-operator accounting, so
 * replacing its entries in place reaches both. Limits that do not read fall back to defaults,
 * while TLS errors are returned to the caller, and a reserved operator name or a failed listener
 * ends the process.
 */
#include "interoperability/kindrel-api/server/kindrel_api.hpp"

#include "events/api_events.hpp"
#include "events/message_relay.hpp"
#include "events/webhooks.hpp"

#include "config/tls_settings.hpp"
#include "interoperability/kindrel-api/server/http_server.hpp"
#include "httpd/tls_context.hpp"
#include "interoperability/kindrel-api/server/openapi/api_bookings_filter_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_driver_availability_and_schedule_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_interact_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_passenger_trip_request_service.hpp"
#include "interoperability/kindrel-api/server/openapi/api_search_service.hpp"
#include "config/setting_values.hpp"
#include "httpd/request_framing.hpp"
#include "logging/logger.hpp"
#include "support/descriptor_limit.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kindrel::rest {

// The result is never null: a table that cannot be read gives an empty one, so the door still
// starts but knows no key. The pointer is to a mutable table because a reload changes it in place.
std::shared_ptr<openapi::AuthorizedOperators> ReadAuthorizedOperators(const config::Config& cfg) {
  auto table = cfg.GetStringMap(kAuthorizedOperatorsKey);
  if (!table) {
    // The error may quote the configured text, keys included: it is not shown.
    logging::PlainLine(kOperatorsUnreadable);
    return std::make_shared<openapi::AuthorizedOperators>();
  }
  // The operators' webhooks share the table; they are no keys.
  std::erase_if(*table, [](const auto& entry) { return events::IsWebhookEntry(entry.first); });
  // Built only after the webhook entries are gone, since the constructor takes what remains as
  // keys and owners. An entry with a malformed hash costs one log line naming its owner, and the
  // other entries stay in force.
  auto operators = std::make_shared<openapi::AuthorizedOperators>(*table);
  for (const auto& owner : operators->Malformed()) logging::PlainLine(std::string(kMalformedHashedKey) + owner);
  return operators;
}

namespace {

// Accepts a number above 0 and up to 1 that fills the text to its end: "0.5" gives 0.5, while
// "0.5x", "0" and "1.5" give nullopt.
std::optional<double> ReadFraction(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Written as !(value > 0) rather than value <= 0 so that "nan", which strtod parses, is refused
  // too: every comparison with NaN is false.
  if (end != text.c_str() + text.size() || !(value > 0) || value > 1) return std::nullopt;
  return value;
}

}  // namespace

// Each setting passes its current default as the fallback, so the defaults live in ServerOptions
// alone, except for the two rate values, whose fallbacks are the kDefaultRate constants.
ServerOptions ReadServerOptions(const config::Config& cfg) {
  ServerOptions options;
  options.header_timeout = config::SecondsOr(cfg, kHeaderTimeoutKey, options.header_timeout);
  options.body_timeout = config::SecondsOr(cfg, kBodyTimeoutKey, options.body_timeout);
  options.idle_timeout = config::SecondsOr(cfg, kIdleTimeoutKey, options.idle_timeout);
  options.write_timeout = config::SecondsOr(cfg, kWriteTimeoutKey, options.write_timeout);
  // Out-of-range values are moved to the nearest bound, not dropped: 100 becomes 1024.
  options.header_limit = std::clamp<size_t>(config::CountOr(cfg, kMaxHeaderBytesKey, options.header_limit),
                                            kLeastHeaderBytes, httpd::kHeaderBytesCeiling);
  // The minimum is taken in 64 bits before the cast to int; a count of 4294967297 gives 64
  // threads, where casting first would wrap it to 1.
  options.io_threads = static_cast<int>(std::min<uint64_t>(
      config::CountOr(cfg, kIoThreadsKey, static_cast<uint64_t>(options.io_threads)), kMostIoThreads));
  const size_t connections = config::CountOr(cfg, kMaxConnectionsKey, options.max_connections);
  // The division comes first, so the cap rounds down to a multiple of three: 1024 descriptors
  // allow 768 connections, and 1023 allow 765. The cap holds for the default of 4096 as well as
  // for a configured value.
  options.max_connections = std::min(connections, support::OpenFileLimit() / 4 * 3);
  // Zero is a meaningful value here: it leaves the bound to be derived from max_connections and
  // operator_share, for example 4096 * 0.5 = 2048.
  options.max_operator_connections =
      config::ReadCount(cfg, kMaxOperatorConnectionsKey, options.max_operator_connections, 0);
  options.max_keyless_connections = config::CountOr(cfg, kMaxKeylessConnectionsKey, options.max_keyless_connections);
  // Clamped before the narrowing cast, like the I/O threads, and never below one, so listings
  // always have a worker.
  options.listing_workers = static_cast<int>(std::clamp<uint64_t>(
      config::CountOr(cfg, kListingWorkersKey, static_cast<uint64_t>(options.listing_workers)), 1, 1024));
  // A share as a fraction from above 0 to 1; anything else keeps the default.
  if (auto share = ReadFraction(cfg.GetString(kOperatorShareKey))) options.operator_share = *share;
  options.queue_timeout = config::SecondsOr(cfg, kQueueTimeoutKey, options.queue_timeout);
  options.routing_queue = config::CountOr(cfg, kRoutingQueueKey, options.routing_queue);
  options.listing_queue = config::CountOr(cfg, kListingQueueKey, options.listing_queue);
  options.database_waiting = std::max<uint64_t>(1, config::CountOr(cfg, kDatabaseWaitingKey, options.database_waiting));
  // 0 switches the rate limit off.
  options.rate_per_second = cfg.GetString(kRatePerSecondKey) == "0"
                                ? 0
                                : static_cast<double>(config::CountOr(cfg, kRatePerSecondKey, kDefaultRatePerSecond));
  options.rate_burst = static_cast<double>(config::CountOr(cfg, kRateBurstKey, kDefaultRateBurst));
  options.max_answer_bytes = std::max<uint64_t>(1, config::CountOr(cfg, kMaxAnswerBytesKey, options.max_answer_bytes));
  return options;
}

// Three outcomes: an error when the identity fails to load, a null context when none is
// configured, which means plain HTTP, and otherwise a context made from the loaded identity.
Result<std::shared_ptr<boost::asio::ssl::context>> ReadTlsContext(const config::Config& cfg) {
  auto identity = tls::LoadIdentity(config::TlsFilesOf(cfg, kDoorKey));
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return nullptr;
  return httpd::NewTlsContext(**identity);
}

Result<DoorSettings> ReadDoorSettings(const config::Config& cfg,
                                      std::shared_ptr<const openapi::AuthorizedOperators> operators) {
  // The table moves into the settings here, so the code below must reach it through
  // settings.operators; the parameter is null from now on. The table itself must not be null, as
  // its owners are read next.
  DoorSettings settings{
      .address = cfg.GetString(kAddressKey), .operators = std::move(operators), .options = ReadServerOptions(cfg)};
  for (const auto& owner : settings.operators->Owners()) {
    if (owner != kReservedOperator) continue;
    logging::PlainLine(kReservedOperatorLine);
    // std::exit does not unwind this function, so the caller never sees this failure as a Result.
    // It comes before the TLS files are read, and so wins over an error in them.
    std::exit(2);
  }
  auto tls = ReadTlsContext(cfg);
  if (!tls) return std::unexpected(tls.error());
  settings.options.tls = *tls;
  settings.options.operators = settings.operators;
  return settings;
}

// Services get the handler and storage through a shared ServiceDeps, and each controller gets its
// service and the same operator table. The events controller stands apart: it works on the event
// store of the same storage, with no service between.
std::shared_ptr<const openapi::MuxRouter> NewAPIRouter(std::shared_ptr<const openapi::AuthorizedOperators> operators,
                                                       std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                       std::shared_ptr<const storage::Storage> storage,
                                                       bool relay_messages) {
  using namespace openapi;
  ServiceDeps deps{handler, storage};
  auto bookings_filter = std::make_shared<const BookingsFilterAPIService>(deps);
  auto driver_availability = std::make_shared<const DriverAvailabilityAndScheduleAPIService>(deps);
  auto interact = std::make_shared<const InteractAPIService>(deps);
  auto passenger_trip = std::make_shared<const PassengerTripRequestAPIService>(deps);
  auto search = std::make_shared<const SearchAPIService>(deps);
  return NewRouter({
      std::make_shared<const BookingsFilterAPIController>(bookings_filter, DefaultErrorHandler, operators),
      std::make_shared<const DriverAvailabilityAndScheduleAPIController>(driver_availability, DefaultErrorHandler,
                                                                         operators),
      std::make_shared<const InteractAPIController>(interact, DefaultErrorHandler, operators,
                                                    events::MessageRelay::Make(relay_messages, handler, storage)),
      std::make_shared<const PassengerTripRequestAPIController>(passenger_trip, DefaultErrorHandler, operators),
      std::make_shared<const SearchAPIController>(search, DefaultErrorHandler, operators),
      // The events of the operators concerned by booking changes, and the messages relayed to them.
      std::make_shared<const events::EventsAPIController>(events::EventStore::Of(storage), DefaultErrorHandler,
                                                          operators),
  });
}

// Works on a copy of the options because the settings are const. Settings put together without
// ReadDoorSettings may lack options.operators; the table is then filled in, as otherwise every
// request would count as one without a key.
std::unique_ptr<HttpServer> Start(const DoorSettings& settings,
                                  std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                  std::shared_ptr<const storage::Storage> storage) {
  auto router = NewAPIRouter(settings.operators, std::move(handler), std::move(storage), settings.relay_messages);
  ServerOptions options = settings.options;
  if (!options.operators) options.operators = settings.operators;
  auto server = HttpServer::Listen(settings.address, std::move(router), options);
  // PlainFatal must not return: the next line dereferences the result, which holds no server after
  // a failure.
  if (!server) logging::PlainFatal(server.error().message());
  return std::move(*server);
}

}  // namespace kindrel::rest
