/*
 * Reads a car through its member table and writes it back under the same two names.
 */
#include "interoperability/kindrel-api/server/openapi/model_car.hpp"

namespace kindrel::json {
const Table<openapi::Car>& Fields<openapi::Car>::table() {
  using openapi::Car;
  static const Table<Car> table{Member("model", &Car::Model), Member("brand", &Car::Brand)};
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

void WriteCar(json::Writer& w, const Car& car) {
  w.BeginObject();
  // With both texts empty, as in a car built by BookingFromRecord, the result is {}.
  w.StringIfNotEmpty("model", car.Model);
  w.StringIfNotEmpty("brand", car.Brand);
  w.EndObject();
}

}  // namespace kindrel::openapi
