#pragma once

// Rows of the drivers select that the journey search reads, decoded the one way that both the
// full scan and the search index use, so that both agree on which rows fail and why.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "internal/feature.hpp"
#include "internal/records.hpp"
#include "support/error.hpp"

namespace kindrel::storage::postgresql {

// Columns of the drivers select, in its order.
enum DriverColumn : int {
  kDriverId,
  kDepartureRoute,
  kRadius,
  kLastName,
  kFirstName,
  kGrade,
  kAlias,
  kPicture,
  kVerified,
  kPreferences,
  kAvailabilitiesType,
  kAvailabilities,
  kOperator,
  kCar,
};

// One row with its JSON columns decoded; only the slots of its availabilities type are decoded
// (a row of any other type has none and is never found). Views point into the result.
struct DriverRow {
  std::string_view id;
  internal::FeaturePtr route;
  int32_t radius = 0;
  int64_t grade = 0;
  bool verified = false;
  internal::Preferences preferences;
  internal::Car car;
  std::string_view type;
  std::vector<internal::RegularAvailabilities> regular;
  std::vector<internal::PunctualAvailabilities> punctual;
};

// Reads row `row` of a drivers select: a column that cannot be read is the client's error, then
// the departure route, the preferences, the car and the slots are decoded in this order, the first
// that fails giving the reader's error.
Result<DriverRow> DecodeDriverRow(const PGresult* result, int row);

// The whole record of a decoded row (its text columns copied out of the result).
internal::Driver ToDriver(const PGresult* result, int row, DriverRow decoded);

// The condition that selects rows by a text[] of IDs ($1), given by DriverIdArray.
inline constexpr std::string_view kDriversByIds = " WHERE driver_id = ANY($1)";
// A text[] literal of the IDs, each quoted, so that any text an ID column holds comes back as itself.
std::string DriverIdArray(const std::vector<std::string>& ids);

}  // namespace kindrel::storage::postgresql
