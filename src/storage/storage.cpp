#include "storage/storage.hpp"

#include "storage/postgresql/postgresql.hpp"

namespace kindrel::storage {

Result<std::shared_ptr<const Storage>> NewStorage(std::shared_ptr<const config::Config> cfg) {
  const std::string type = cfg->GetString("storage.db.type");
  if (type != "psql") return Fail("storage type " + type + " is not supported");
  auto storage = postgresql::NewPostgresqlStorage(std::move(cfg));
  if (!storage) return std::unexpected(storage.error());
  return std::shared_ptr<const Storage>(std::move(*storage));
}

}  // namespace kindrel::storage
