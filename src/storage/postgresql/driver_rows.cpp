/*
 * Turns rows of the drivers select into driver records in two steps. DecodeDriverRow reads every
 * column and decodes what a search needs to judge a row, leaving text as views into the result;
 * ToDriver then builds a record that holds its own text and so outlives the result. ToDriver
 * checks no column itself, so it must be given a row that DecodeDriverRow accepted. DriverIdArray
 * builds the parameter that selects such rows by ID.
 */
#include "storage/postgresql/driver_rows.hpp"

#include <utility>

#include "internal/records_json.hpp"
#include "storage/postgresql/statement.hpp"

namespace kindrel::storage::postgresql {

Result<DriverRow> DecodeDriverRow(const PGresult* result, int row_number) {
  RowReader row(result, row_number);
  DriverRow out;
  // Read in the order that fixes which unreadable column is reported when several are.
  const std::string_view route_text = row.Text(kDepartureRoute);
  out.radius = row.Int32(kRadius);
  out.grade = row.Int64(kGrade);
  out.verified = row.Bool(kVerified);
  const std::string_view preferences_text = row.Text(kPreferences);
  out.type = row.Text(kAvailabilitiesType);
  const std::string_view slots_text = row.Text(kAvailabilities);
  const std::string_view car_text = row.Text(kCar);
  out.id = row.Text(kDriverId);
  // DriverRow has no place for these columns; reading them here still makes an unreadable one fail
  // the row, since ToDriver copies them unchecked.
  for (int c : {kLastName, kFirstName, kAlias, kPicture, kOperator}) row.Text(c);
  if (auto read = row.status(); !read) return std::unexpected(read.error());

  auto route = internal::DecodeFeature(route_text);
  if (!route) return std::unexpected(route.error());
  out.route = std::move(*route);
  auto preferences = internal::DecodePreferences(preferences_text);
  if (!preferences) return std::unexpected(preferences.error());
  out.preferences = *preferences;
  auto car = internal::DecodeCar(car_text);
  if (!car) return std::unexpected(car.error());
  out.car = std::move(*car);
  if (out.type == internal::kPunctual) {
    auto slots = internal::DecodePunctualAvailabilities(slots_text);
    if (!slots) return std::unexpected(slots.error());
    out.punctual = std::move(*slots);
  } else if (out.type == internal::kRegular) {
    auto slots = internal::DecodeRegularAvailabilities(slots_text);
    if (!slots) return std::unexpected(slots.error());
    out.regular = std::move(*slots);
  }
  return out;
}

internal::Driver ToDriver(const PGresult* result, int row, DriverRow decoded) {
  // The length comes from the result, and a null column gives an empty string.
  auto text = [&](int column) {
    return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
  };
  internal::Driver driver;
  driver.User.ID = text(kDriverId);
  driver.User.LastName = text(kLastName);
  driver.User.FirstName = text(kFirstName);
  driver.User.Grade = decoded.grade;
  driver.User.Alias = text(kAlias);
  driver.User.Picture = text(kPicture);
  driver.User.VerifiedIdentity = decoded.verified;
  driver.User.Operator = text(kOperator);
  driver.Driver_departure_address = std::move(decoded.route);
  driver.Radius = decoded.radius;
  driver.Preferences = decoded.preferences;
  driver.AvailabilitiesType = std::string(decoded.type);
  driver.Car = std::move(decoded.car);
  driver.RegularAvailabilities = std::move(decoded.regular);
  driver.PunctualAvailabilities = std::move(decoded.punctual);
  return driver;
}

std::string DriverIdArray(const std::vector<std::string>& ids) {
  std::string out = "{";
  for (const auto& id : ids) {
    // Even an empty ID adds two quotes, so a size above 1 means that an element is already there;
    // no IDs give {}.
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : id) {
      // Quotes and backslashes are escaped: the IDs a"b and c give {"a\"b","c"}.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace kindrel::storage::postgresql
