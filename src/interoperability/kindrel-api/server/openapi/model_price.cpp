/*
 * Writes a price without its zero members and builds the free one, which therefore shows only its
 * type.
 */
#include "interoperability/kindrel-api/server/openapi/model_price.hpp"

namespace kindrel::openapi {

void WritePrice(json::Writer& w, const Price& price) {
  w.BeginObject();
  w.StringIfNotEmpty("type", price.Type);
  if (price.Amount != 0) w.Key("amount").Float(price.Amount);
  w.StringIfNotEmpty("currency", price.Currency);
  w.EndObject();
}

Price FreePrice() { return Price{std::string(kFreePrice), 0, ""}; }

}  // namespace kindrel::openapi
