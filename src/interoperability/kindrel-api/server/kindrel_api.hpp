#pragma once

#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/http_server.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"
#include "storage/storage.hpp"

namespace kindrel::rest {

// The door's own keys start with it; its TLS files are <door>.tls.certificate_file and
// <door>.tls.private_key_file.
inline constexpr std::string_view kDoorKey = "services.kindrel-api";
inline constexpr std::string_view kAddressKey = "services.kindrel-api.address";
inline constexpr std::string_view kAuthorizedOperatorsKey = "services.kindrel-api.authorized_operators";
inline constexpr std::string_view kHeaderTimeoutKey = "services.kindrel-api.header_timeout";
inline constexpr std::string_view kBodyTimeoutKey = "services.kindrel-api.body_timeout";
inline constexpr std::string_view kIdleTimeoutKey = "services.kindrel-api.idle_timeout";
inline constexpr std::string_view kWriteTimeoutKey = "services.kindrel-api.write_timeout";
inline constexpr std::string_view kMaxConnectionsKey = "services.kindrel-api.max_connections";
inline constexpr std::string_view kMaxHeaderBytesKey = "services.kindrel-api.max_header_bytes";
inline constexpr std::string_view kIoThreadsKey = "services.kindrel-api.io_threads";
inline constexpr std::string_view kListingWorkersKey = "services.kindrel-api.listing_workers";
inline constexpr std::string_view kOperatorShareKey = "services.kindrel-api.operator_share";
inline constexpr std::string_view kQueueTimeoutKey = "services.kindrel-api.queue_timeout";
inline constexpr std::string_view kRoutingQueueKey = "services.kindrel-api.routing_queue";
inline constexpr std::string_view kListingQueueKey = "services.kindrel-api.listing_queue";
inline constexpr std::string_view kDatabaseWaitingKey = "services.kindrel-api.database_waiting";
inline constexpr std::string_view kRatePerSecondKey = "services.kindrel-api.rate_per_second";
inline constexpr std::string_view kRateBurstKey = "services.kindrel-api.rate_burst";
inline constexpr std::string_view kMaxOperatorConnectionsKey = "services.kindrel-api.max_operator_connections";
inline constexpr std::string_view kMaxKeylessConnectionsKey = "services.kindrel-api.max_keyless_connections";
inline constexpr std::string_view kMaxAnswerBytesKey = "services.kindrel-api.max_answer_bytes";
// The rate limit of the configuration when none is set: requests a second and at once per operator.
inline constexpr uint64_t kDefaultRatePerSecond = 1000;
inline constexpr uint64_t kDefaultRateBurst = 2000;
// The gRPC door's own records are marked with this operator; no REST operator may bear its name.
inline constexpr std::string_view kReservedOperator = "internal-grpc";
inline constexpr std::string_view kReservedOperatorLine =
    "services.kindrel-api.authorized_operators: the operator name \"internal-grpc\" is the gRPC door's own and "
    "cannot be given to a REST key";
inline constexpr size_t kMostIoThreads = 64;
inline constexpr size_t kLeastHeaderBytes = 1024;
inline constexpr std::string_view kOperatorsUnreadable =
    "services.kindrel-api.authorized_operators cannot be read: no operator is authorized";
// Followed by the operator's name; the configured text itself is not shown.
inline constexpr std::string_view kMalformedHashedKey =
    "services.kindrel-api.authorized_operators: a key written as \"sha256:\" must go on with 64 hex digits; "
    "left out the entry of operator ";

// The operator table from the configuration, keys (plain or hashed) and names exactly as written;
// absent means empty. A reload replaces its entries in place.
std::shared_ptr<openapi::AuthorizedOperators> ReadAuthorizedOperators(const config::Config& cfg);

// The connection limits and time-outs of the configuration over the defaults of ServerOptions (a value
// that does not read keeps its default). The header limit stays from kLeastHeaderBytes to what the
// parser can hold; the I/O threads at most kMostIoThreads; the connection cap within three quarters of the process's
// descriptors, so that the gRPC door and the database keep the rest however many clients come.
ServerOptions ReadServerOptions(const config::Config& cfg);

// The TLS context of the door's certificate and key, or null when neither is configured; an error
// names the file at fault.
Result<std::shared_ptr<boost::asio::ssl::context>> ReadTlsContext(const config::Config& cfg);

// Everything the door takes from the configuration, read once at start: where it listens, who may
// call it, and its limits, time-outs and TLS context. An error names the TLS file at fault.
struct DoorSettings {
  std::string address;
  std::shared_ptr<const openapi::AuthorizedOperators> operators;
  ServerOptions options;
  // "events.relay_messages": POST /messages relays the operators' messages.
  bool relay_messages = false;
};
// The door's settings over the operator table `operators` read from the same configuration (its
// connection accounts read the same table). A table naming the operator "internal-grpc" is a
// configuration fault: kReservedOperatorLine is written and the process ends with status 2.
Result<DoorSettings> ReadDoorSettings(const config::Config& cfg,
                                      std::shared_ptr<const openapi::AuthorizedOperators> operators);

// The five services and controllers over the shared objects, and the router serving them; the
// messages are relayed when `relay_messages` is on.
std::shared_ptr<const openapi::MuxRouter> NewAPIRouter(std::shared_ptr<const openapi::AuthorizedOperators> operators,
                                                       std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                       std::shared_ptr<const storage::Storage> storage,
                                                       bool relay_messages);

// Starts serving the REST API on the settings' address. A listener that cannot be opened ends the
// process with one plain line on standard error (status 1).
std::unique_ptr<HttpServer> Start(const DoorSettings& settings,
                                  std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                  std::shared_ptr<const storage::Storage> storage);

}  // namespace kindrel::rest
