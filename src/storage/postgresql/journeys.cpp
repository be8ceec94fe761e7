// The journey search: every stored driver is read and decoded, and those with a slot covering the
// departure (and, for journeys, a radius reaching the departure point) are kept.

#include <string>
#include <vector>

#include "internal/records_json.hpp"
#include "metrics/metrics.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/slot_matching.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"

namespace kindrel::storage::postgresql {
namespace {

// Columns of the drivers select, in its order.
enum Column : int {
  kId, kDepartureRoute, kRadius, kLastName, kFirstName, kGrade, kAlias, kPicture, kVerified,
  kPreferences, kAvailabilitiesType, kAvailabilities, kOperator, kCar,
};

// One streamed row: decoded (every search fails on a row that cannot be), then matched; the
// record is only built for a driver that is kept.
class DriverMatcher {
 public:
  DriverMatcher(const Departure& departure, const internal::Feature* near, std::vector<internal::Driver>& out)
      : departure_(departure), near_(near), out_(out) {}

  Result<void> Add(const PGresult* result) {
    RowReader row(result, 0);
    const std::string_view route_text = row.Text(kDepartureRoute);
    const int32_t radius = row.Int32(kRadius);
    const int64_t grade = row.Int64(kGrade);
    const bool verified = row.Bool(kVerified);
    const std::string_view preferences_text = row.Text(kPreferences);
    const std::string_view type = row.Text(kAvailabilitiesType);
    const std::string_view slots_text = row.Text(kAvailabilities);
    const std::string_view car_text = row.Text(kCar);
    for (int c : {kId, kLastName, kFirstName, kAlias, kPicture, kOperator}) row.Text(c);
    if (auto read = row.status(); !read) return read;

    auto route = internal::DecodeFeature(route_text);
    if (!route) return std::unexpected(route.error());
    auto preferences = internal::DecodePreferences(preferences_text);
    if (!preferences) return std::unexpected(preferences.error());
    auto car = internal::DecodeCar(car_text);
    if (!car) return std::unexpected(car.error());

    internal::Driver driver;
    size_t matches = 0;
    if (type == internal::kPunctual) {
      auto slots = internal::DecodePunctualAvailabilities(slots_text);
      if (!slots) return std::unexpected(slots.error());
      auto counted = CountMatchingSlots(*slots, departure_);
      if (!counted) return std::unexpected(counted.error());
      if ((matches = *counted) > 0) driver.PunctualAvailabilities = std::move(*slots);
    } else if (type == internal::kRegular) {
      auto slots = internal::DecodeRegularAvailabilities(slots_text);
      if (!slots) return std::unexpected(slots.error());
      auto counted = CountMatchingSlots(*slots, departure_);
      if (!counted) return std::unexpected(counted.error());
      if ((matches = *counted) > 0) driver.RegularAvailabilities = std::move(*slots);
    }
    // An unknown availabilities type is no error: that driver is simply never found.
    if (matches == 0) return {};

    driver.Driver_departure_address = std::move(*route);
    driver.Radius = radius;
    if (near_ != nullptr && !WithinRadius(*near_, driver)) return {};
    auto text = [&](int column) { return std::string(PQgetvalue(result, 0, column), PQgetlength(result, 0, column)); };
    driver.User.ID = text(kId);
    driver.User.LastName = text(kLastName);
    driver.User.FirstName = text(kFirstName);
    driver.User.Grade = grade;
    driver.User.Alias = text(kAlias);
    driver.User.Picture = text(kPicture);
    driver.User.VerifiedIdentity = verified;
    driver.User.Operator = text(kOperator);
    driver.Preferences = *preferences;
    driver.AvailabilitiesType = std::string(type);
    driver.Car = std::move(*car);
    // Listed once per matching slot, at adjacent places.
    for (size_t i = 1; i < matches; ++i) out_.push_back(driver);
    out_.push_back(std::move(driver));
    return {};
  }

 private:
  const Departure& departure_;
  const internal::Feature* near_;
  std::vector<internal::Driver>& out_;
};

// Rows that are no longer wanted are not read: the connection is closed instead of being handed
// back mid-stream (a cancel request could otherwise reach the next statement run on it).
void Abandon(Lease& lease) { lease.MarkBroken(); }

}  // namespace

Result<std::vector<internal::Driver>> PostgresqlStorage::GetAllDrivers(int64_t date) const {
  return ScanDrivers(date, nullptr);
}

Result<std::vector<internal::Driver>> PostgresqlStorage::DriverJourneys(const internal::Feature& departure_route,
                                                                        int64_t departure_date) const {
  // A departure that is not a point is reached by no radius.
  if (!departure_route.IsPoint()) {
    auto drivers = ScanDrivers(departure_date, nullptr);  // still fails as a search of broken rows does
    if (!drivers) return drivers;
    return std::vector<internal::Driver>{};
  }
  return ScanDrivers(departure_date, &departure_route);
}

// The rows are streamed one at a time and filtered as they arrive, so the table is never held
// in memory, only the drivers that are kept.
Result<std::vector<internal::Driver>> PostgresqlStorage::ScanDrivers(int64_t date, const internal::Feature* near) const {
  auto lease = pool_->Acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* conn = lease->get();
  if (PQsendQueryParams(conn, sql_->all_drivers.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    lease->MarkBroken();
    return Fail(ConnectionError(conn));
  }
  if (PQsetSingleRowMode(conn) == 0) {
    Abandon(*lease);
    return Fail(ConnectionError(conn));
  }

  const Departure departure = DepartureAt(date);
  std::vector<internal::Driver> drivers;
  DriverMatcher matcher(departure, near, drivers);
  uint64_t rows_read = 0;
  for (;;) {
    ResultPtr result(PQgetResult(conn));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_SINGLE_TUPLE) {
      ++rows_read;
      if (auto added = matcher.Add(result.get()); !added) {
        Abandon(*lease);
        return std::unexpected(added.error());
      }
    } else if (status != PGRES_TUPLES_OK) {
      Error error = ResultError(result.get(), conn).error;
      result.reset();
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
      return std::unexpected(std::move(error));
    }
  }
  metrics::ObserveSearch(rows_read, drivers.size());
  return drivers;
}

}  // namespace kindrel::storage::postgresql
