#pragma once

#include <string>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

struct Car {
  std::string Model;
  std::string Brand;
  friend bool operator==(const Car&, const Car&) = default;
};

// Always an object; each member left out when empty.
void WriteCar(json::Writer& w, const Car& car);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::Car> {
  static const Table<openapi::Car>& table();
};
}  // namespace kindrel::json
