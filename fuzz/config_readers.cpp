// The configuration readers, one format per value of the first byte; every key of what was read can
// be asked for as text, boolean and map.

#include <array>
#include <string>

#include "config/config.hpp"
#include "fuzz_input.hpp"

namespace {

constexpr std::array<std::string_view, 10> kFormats = {"json",  "toml", "yaml",   "yml", "properties",
                                                       "props", "prop", "dotenv", "env", "ini"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kindrel;
  auto in = fuzz::Select(data, size, kFormats.size());
  auto cfg = config::ParseConfig(in.rest, kFormats[in.choice]);
  if (!cfg) return 0;
  // The parsed tree is not exposed; the keys the service reads, and the text itself as a key, are asked.
  for (std::string_view key :
       {"name", "services.grpc.port", "services.kindrel-api.enable", "services.kindrel-api.authorized_operators",
        "storage.db.psql.password", "routing.valhalla.base_url"}) {
    (void)cfg->GetString(key);
    (void)cfg->GetBool(key);
    (void)cfg->GetStringMap(key);
  }
  std::string as_key(in.rest.substr(0, 64));
  (void)cfg->GetString(as_key);
  (void)cfg->GetStringMap(as_key);
  return 0;
}
