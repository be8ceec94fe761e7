#pragma once

#include <string>

#include "support/json_writer.hpp"

namespace kindrel::openapi {

inline constexpr std::string_view kFreePrice = "FREE";

// Output only; every member left out when zero.
struct Price {
  std::string Type;
  float Amount = 0;
  std::string Currency;
};

void WritePrice(json::Writer& w, const Price& price);
// The price of every trip of this service: {"type":"FREE"}.
Price FreePrice();

}  // namespace kindrel::openapi
