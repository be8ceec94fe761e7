#pragma once

// What every service holds: the three shared objects built at start-up, in this order.

#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "handler/handler.hpp"
#include "storage/storage.hpp"

namespace kindrel::openapi {

struct ServiceDeps {
  std::shared_ptr<const config::Config> config;
  std::shared_ptr<const handler::KindrelServiceHandler> handler;
  std::shared_ptr<const storage::Storage> storage;
};

// The storage's "not found" text as the services look for it.
inline constexpr std::string_view kNoRowsPart = " no rows in result set";
inline constexpr std::string_view kInternalServerErrorSuffix = " internal server error";

// "<route name> internal server error".
std::string InternalServerError(std::string_view route_name);

}  // namespace kindrel::openapi
