#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/settings.hpp"
#include "config/config.hpp"
#include "events/settings.hpp"
#include "events/webhooks.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "servers/grpc/server/server.hpp"
#include "storage/settings.hpp"
#include "support/error.hpp"
#include "support/http_client.hpp"
#include "support/resolver.hpp"

namespace kindrel::settings {

// The whole configuration as the service uses it, read once at start; each module receives its
// part. Only the routing server's base URL is read again later, on every booking.
struct Settings {
  std::string name;
  admin::OpsSettings ops;
  std::string routing_type;
  std::string routing_base_url;
  http::Limits routing_limits;
  storage::StorageSettings storage;
  handler::HandlerSettings handler;
  // The events' delivery and the operators' webhooks (which share the operator table); a webhook
  // left out has its line in `refused_webhooks`, written when the delivery starts.
  events::EventsSettings events = {};
  std::map<std::string, events::Webhook> webhooks = {};
  std::vector<std::string> refused_webhooks = {};
  // Names looked up at once for the routing server and the webhooks; past it a lookup fails at once.
  size_t max_name_lookups = http::kDefaultMaxLookups;
  bool grpc_enabled = false;
  bool rest_enabled = false;
  // Read only for a door that is on (a door's fault, TLS files included, fails the whole reading).
  Result<grpc_server::DoorSettings> grpc = grpc_server::DoorSettings{};
  Result<rest::DoorSettings> rest = rest::DoorSettings{};
  // The REST door's operator table (also in `rest`), which a reload replaces in place.
  std::shared_ptr<openapi::AuthorizedOperators> operators = std::make_shared<openapi::AuthorizedOperators>();
  // Lines for the operator that do not stop the start: unknown keys, short API keys.
  std::vector<std::string> warnings = {};
  // Every key read, lower case, with the value in use (defaults included); secrets unmasked.
  std::map<std::string, std::string> effective = {};
};

// Every module reads its keys; then the first value of the wrong type or out of range, the first
// unusable file (TLS), an unreadable operator table or a sample API key with the REST door on is the
// error. Keys of the file that no module read (under a door that is on) are warnings naming the
// nearest known key; on a fault they are handed to `warnings_on_fault` when given.
Result<Settings> ReadSettings(const config::Config& cfg, std::vector<std::string>* warnings_on_fault = nullptr);

// The REST door's operator table as a start or a reload takes it: an unreadable table or a sample
// key is the error (naming the operator, never the key); short keys give warnings.
struct OperatorTable {
  std::shared_ptr<const openapi::AuthorizedOperators> operators;
  std::vector<std::string> warnings = {};
};
Result<OperatorTable> ReadOperatorTable(const config::Config& cfg);

// Reads the configuration at `where` (a folder searched or a named file) afresh and puts its
// operator table in place of the one in `operators`. A configuration or table that cannot be taken
// is the error, and the table in force stays; otherwise the lines to write (warnings).
Result<std::vector<std::string>> ReloadOperatorTable(const std::filesystem::path& where,
                                                     openapi::AuthorizedOperators& operators);

inline constexpr std::string_view kReloadedOperators = "Reloaded the operator table";
inline constexpr std::string_view kKeptOperators = "Kept the operator table in force: the new one cannot be taken";

// `key = value` lines of the effective settings, sorted, secrets masked.
std::string DescribeEffective(const Settings& settings);

inline constexpr std::string_view kUnknownKeyOpening = "Unknown setting ";
inline constexpr std::string_view kNearestKey = " is ignored; the nearest known key is ";
inline constexpr std::string_view kSampleKeyOpening = "services.kindrel-api.authorized_operators: the key of operator ";
inline constexpr std::string_view kSampleKeyClosing =
    " is a placeholder of the example configuration; give it a random key of its own";
inline constexpr std::string_view kShortKeyClosing = " is shorter than 32 characters; a long random key is safer";
inline constexpr std::string_view kMasked = "(hidden)";

}  // namespace kindrel::settings
