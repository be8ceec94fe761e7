#pragma once

#include <string>

#include "config/config.hpp"
#include "storage/postgresql/postgresql.hpp"

namespace kindrel::storage {

// What the storage takes from the configuration, read once at start: its kind ("storage.db.type")
// and the settings of that kind.
struct StorageSettings {
  std::string type;
  postgresql::PostgresqlSettings psql;
};
StorageSettings ReadStorageSettings(const config::Config& cfg);

// "psql" opens PostgreSQL; anything else fails with "storage type %v is not supported".
Result<std::shared_ptr<const Storage>> NewStorage(const StorageSettings& settings);

}  // namespace kindrel::storage
