#pragma once

// JSON forms of the records that are stored as JSON columns.

#include <string>
#include <string_view>
#include <vector>

#include "internal/records.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"

namespace kindrel::internal {

// {"smoking","animals","music","is_talker","luggage_size"}, each left out when false or 0.
std::string EncodePreferences(const Preferences& p);
// {"model","brand"}, each left out when empty.
std::string EncodeCar(const Car& c);
// Arrays of slots with every member present; an empty list is written as null.
std::string EncodeRegularAvailabilities(const std::vector<RegularAvailabilities>& slots);
std::string EncodePunctualAvailabilities(const std::vector<PunctualAvailabilities>& slots);

// Lenient readers (unknown members ignored); null gives the zero value or an empty list.
Result<Preferences> DecodePreferences(std::string_view text);
Result<Car> DecodeCar(std::string_view text);
Result<std::vector<RegularAvailabilities>> DecodeRegularAvailabilities(std::string_view text);
Result<std::vector<PunctualAvailabilities>> DecodePunctualAvailabilities(std::string_view text);

}  // namespace kindrel::internal

namespace kindrel::json {
template <>
struct Fields<internal::Preferences> {
  static const Table<internal::Preferences>& table();
};
template <>
struct Fields<internal::Car> {
  static const Table<internal::Car>& table();
};
template <>
struct Fields<internal::RegularAvailabilities> {
  static const Table<internal::RegularAvailabilities>& table();
};
template <>
struct Fields<internal::PunctualAvailabilities> {
  static const Table<internal::PunctualAvailabilities>& table();
};
}  // namespace kindrel::json
