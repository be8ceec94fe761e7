#include "settings/settings.hpp"

#include <algorithm>

#include "config/reading.hpp"
#include "events/settings.hpp"
#include "events/webhooks.hpp"
#include "config/setting_values.hpp"
#include "config/tls_settings.hpp"
#include "routing-service/routing/settings.hpp"
#include "settings/sample_keys.hpp"

namespace kindrel::settings {
namespace {

constexpr std::string_view kGrpcPortKey = "services.grpc.port";
constexpr std::string_view kGrpcDoor = "services.grpc";
constexpr std::string_view kRestDoor = "services.kindrel-api";

bool IsSampleKey(std::string_view key) {
  const std::string lower = config::LowerKey(key);
  return std::any_of(std::begin(kSampleKeys), std::end(kSampleKeys), [&](std::string_view sample) {
    return key == sample || (sample.starts_with("sha256:") && lower == sample);
  });
}

bool Under(std::string_view key, std::string_view section) {
  const std::string k = config::LowerKey(key);
  return k.size() > section.size() && k.starts_with(section) && k[section.size()] == '.';
}

// An unset port is refused too: the runtime would take the HTTPS port 443 for it without a word.
void CheckPort(const config::Config& cfg, config::Reading& reading) {
  const std::string port = cfg.GetString(kGrpcPortKey);
  if (port.empty() || !config::IsAddress(":" + port))
    reading.AddFault(kGrpcPortKey, port, "a port number from 0 to 65535");
}

void CheckRestAddress(const config::Config& cfg, config::Reading& reading) {
  const std::string address = cfg.GetString(rest::kAddressKey);
  if (!address.empty() && !config::IsAddress(address))
    reading.AddFault(rest::kAddressKey, address, "an address host:port with a port from 0 to 65535");
}

// The file's keys that nobody read. A door that is off reads none of its keys, so they are not judged.
std::vector<std::string> UnknownKeys(const config::Config& cfg, const config::Reading& reading, bool grpc_on,
                                     bool rest_on) {
  std::vector<std::string> lines;
  for (const std::string& key : cfg.FileKeys()) {
    if (reading.Knows(key)) continue;
    if ((!grpc_on && Under(key, kGrpcDoor)) || (!rest_on && Under(key, kRestDoor))) continue;
    std::string line = std::string(kUnknownKeyOpening) + key;
    if (std::string nearest = reading.Nearest(key); !nearest.empty()) line += std::string(kNearestKey) + nearest;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The table's faults and warnings; the table itself is built by the REST door's reader.
Result<std::vector<std::string>> CheckOperatorKeys(const config::Config& cfg) {
  auto table = cfg.GetStringMap(rest::kAuthorizedOperatorsKey);
  // The reader's error may quote the configured text, keys included: it is not shown.
  if (!table) return Fail(Error::InvalidArgument(std::string(rest::kOperatorsUnreadable)));
  std::vector<std::string> warnings;
  for (const auto& [key, owner] : *table) {
    if (events::IsWebhookEntry(key)) continue;
    if (owner == rest::kReservedOperator) return Fail(Error::InvalidArgument(std::string(rest::kReservedOperatorLine)));
    if (IsSampleKey(key))
      return Fail(Error::InvalidArgument(std::string(kSampleKeyOpening) + owner + std::string(kSampleKeyClosing)));
    if (!key.starts_with("sha256:") && key.size() < kShortKey)
      warnings.push_back(std::string(kSampleKeyOpening) + owner + std::string(kShortKeyClosing));
  }
  return warnings;
}

}  // namespace

Result<OperatorTable> ReadOperatorTable(const config::Config& cfg) {
  auto warnings = CheckOperatorKeys(cfg);
  if (!warnings) return std::unexpected(warnings.error());
  auto table = cfg.GetStringMap(rest::kAuthorizedOperatorsKey);
  OperatorTable read{.operators = std::make_shared<const openapi::AuthorizedOperators>(*table),
                     .warnings = std::move(*warnings)};
  for (const std::string& owner : read.operators->Malformed())
    read.warnings.push_back(std::string(rest::kMalformedHashedKey) + owner);
  return read;
}

Result<std::vector<std::string>> ReloadOperatorTable(const std::filesystem::path& where,
                                                     openapi::AuthorizedOperators& operators) {
  auto cfg = config::ReadConfigAt(where);
  if (!cfg) return std::unexpected(cfg.error());
  auto table = ReadOperatorTable(**cfg);
  if (!table) return std::unexpected(table.error());
  operators.Replace(*table->operators);
  return std::move(table->warnings);
}

Result<Settings> ReadSettings(const config::Config& cfg, std::vector<std::string>* warnings_on_fault) {
  // The webhooks share the operator table, which only the REST door's own reading judges and shows.
  std::vector<std::string> refused_webhooks;
  auto webhooks = events::ReadWebhooks(cfg, refused_webhooks);
  config::Reading reading;
  auto ops = admin::ReadOpsSettings(cfg);
  Settings settings{
      .name = cfg.GetString("name"),
      .ops = ops.value_or(admin::OpsSettings{}),
      .routing_type = cfg.GetString("routing.type"),
      .routing_base_url = cfg.GetString("routing.valhalla.base_url"),
      .routing_limits = routing::ReadExchangeLimits(cfg),
      .storage = storage::ReadStorageSettings(cfg),
      .handler = handler::ReadHandlerSettings(cfg),
      .grpc_enabled = cfg.GetBool("services.grpc.enable"),
      .rest_enabled = cfg.GetBool("services.kindrel-api.enable"),
  };
  settings.max_name_lookups = config::ReadCount(cfg, "services.max_name_lookups", http::kDefaultMaxLookups, 1, 1024);
  settings.events = events::ReadEventsSettings(cfg);
  settings.webhooks = std::move(webhooks);
  settings.refused_webhooks = std::move(refused_webhooks);
  if (settings.grpc_enabled) {
    CheckPort(cfg, reading);
    settings.grpc = grpc_server::ReadDoorSettings(cfg);
    if (!settings.grpc) {
      reading.AddFault(settings.grpc.error());
      // The door's other keys are still read, so that none of them passes for unknown.
      grpc_server::ListenAddress(cfg);
      grpc_server::ReadGrpcLimits(cfg);
    }
  }
  if (settings.rest_enabled) {
    CheckRestAddress(cfg, reading);
    auto warnings = CheckOperatorKeys(cfg);
    if (!warnings) {
      reading.AddFault(warnings.error());
      cfg.GetString(rest::kAddressKey);
      rest::ReadServerOptions(cfg);
      config::TlsFilesOf(cfg, kRestDoor);
    } else {
      settings.warnings = std::move(*warnings);
      // Built once: the door's router and its connection accounts read this table, so a reload
      // reaches them both.
      settings.operators = rest::ReadAuthorizedOperators(cfg);
      settings.rest = rest::ReadDoorSettings(cfg, settings.operators);
      if (!settings.rest) reading.AddFault(settings.rest.error());
      else settings.rest->relay_messages = settings.events.relay_messages;
    }
  }
  auto unknown = UnknownKeys(cfg, reading, settings.grpc_enabled, settings.rest_enabled);
  if (auto fault = reading.FirstFault()) {
    // A misspelt key often explains the fault (a port left unset by "prot:").
    if (warnings_on_fault != nullptr) *warnings_on_fault = std::move(unknown);
    return std::unexpected(*fault);
  }
  settings.warnings.insert(settings.warnings.begin(), unknown.begin(), unknown.end());
  settings.effective = reading.Effective();
  return settings;
}

std::string DescribeEffective(const Settings& settings) {
  std::string text;
  for (const auto& [key, value] : settings.effective) {
    // The operator table's value is already its count of entries alone.
    const bool hide = config::IsSecretKey(key) && !value.empty() && key != rest::kAuthorizedOperatorsKey;
    text += key + " = " + (hide ? std::string(kMasked) : value) + "\n";
  }
  return text;
}

}  // namespace kindrel::settings
