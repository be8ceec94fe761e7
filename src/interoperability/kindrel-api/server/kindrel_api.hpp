#pragma once

#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"
#include "storage/storage.hpp"

namespace kindrel::rest {

inline constexpr std::string_view kAddressKey = "services.kindrel-api.address";
inline constexpr std::string_view kAuthorizedOperatorsKey = "services.kindrel-api.authorized_operators";
inline constexpr std::string_view kOperatorsUnreadable =
    "services.kindrel-api.authorized_operators cannot be read: no operator is authorized";
// Followed by the operator's name; the configured text itself is not shown.
inline constexpr std::string_view kMalformedHashedKey =
    "services.kindrel-api.authorized_operators: a key written as \"sha256:\" must go on with 64 hex digits; "
    "left out the entry of operator ";

// The operator table from the configuration, keys (plain or hashed) and names exactly as written;
// absent means empty.
std::shared_ptr<const openapi::AuthorizedOperators> ReadAuthorizedOperators(const config::Config& cfg);

// The five services and controllers over the shared objects, and the router serving them.
std::shared_ptr<const openapi::MuxRouter> NewAPIRouter(std::shared_ptr<const config::Config> cfg,
                                                       std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                       std::shared_ptr<const storage::Storage> storage);

// Serves the REST API on services.kindrel-api.address until serving fails; then writes the failure as
// one plain line on standard error and ends the process with status 1.
[[noreturn]] void Run(std::shared_ptr<const config::Config> cfg,
                      std::shared_ptr<const handler::KindrelServiceHandler> handler,
                      std::shared_ptr<const storage::Storage> storage);

}  // namespace kindrel::rest
