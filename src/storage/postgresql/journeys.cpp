// The journey search: the drivers with a slot covering the departure (and, for journeys, a radius
// reaching the departure point) are kept. The search index names the drivers that may be; without
// it every stored driver is read and decoded.

#include <string>
#include <vector>

#include "metrics/metrics.hpp"
#include "storage/postgresql/driver_cache.hpp"
#include "storage/postgresql/driver_rows.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/search_index.hpp"
#include "storage/postgresql/slot_matching.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"

namespace kindrel::storage::postgresql {
namespace {

// Rows, decoded (every search fails on a row that cannot be), then matched; the record is only
// built for a driver that is kept. A record already built is matched the same way.
class DriverMatcher {
 public:
  DriverMatcher(const Departure& departure, const internal::Feature* near, SharedJourneySearch& out, size_t most)
      : departure_(departure), near_(near), out_(out.drivers), cut_(out.cut), most_(most) {}

  Result<void> Add(const PGresult* result, int row) {
    auto decoded = DecodeDriverRow(result, row);
    if (!decoded) return std::unexpected(decoded.error());
    auto matches = Matches(decoded->type, decoded->regular, decoded->punctual, decoded->route.get(), decoded->radius);
    if (!matches) return std::unexpected(matches.error());
    if (*matches > 0)
      List(std::make_shared<const internal::Driver>(ToDriver(result, row, std::move(*decoded))), *matches);
    return {};
  }

  // A driver already built is listed as it is, shared.
  Result<void> Add(const std::shared_ptr<const internal::Driver>& driver) {
    auto matches = Matches(driver->AvailabilitiesType, driver->RegularAvailabilities, driver->PunctualAvailabilities,
                           driver->Driver_departure_address.get(), driver->Radius);
    if (!matches) return std::unexpected(matches.error());
    if (*matches > 0) List(driver, *matches);
    return {};
  }

 private:
  // How many times the driver is listed: once per slot covering the departure, if its radius
  // reaches the departure point.
  Result<size_t> Matches(std::string_view type, const std::vector<internal::RegularAvailabilities>& regular,
                         const std::vector<internal::PunctualAvailabilities>& punctual, const internal::Feature* route,
                         int32_t radius) const {
    Result<size_t> matches = 0;
    if (type == internal::kPunctual) matches = CountMatchingSlots(punctual, departure_);
    else if (type == internal::kRegular) matches = CountMatchingSlots(regular, departure_);
    // An unknown availabilities type is no error: that driver is simply never found.
    if (!matches || *matches == 0) return matches;
    if (near_ != nullptr && !WithinRadius(*near_, route, radius)) return 0;
    return matches;
  }

  // Listed once per matching slot, at adjacent places, as long as the list has room.
  void List(const std::shared_ptr<const internal::Driver>& driver, size_t times) {
    if (times > most_ - out_.size()) {
      cut_ = true;
      times = most_ - out_.size();
    }
    out_.insert(out_.end(), times, driver);
  }

  const Departure& departure_;
  const internal::Feature* near_;
  std::vector<std::shared_ptr<const internal::Driver>>& out_;
  bool& cut_;
  const size_t most_;
};

// The journeys as records of their own, for the callers that take them so.
JourneySearch Copied(SharedJourneySearch&& shared) {
  JourneySearch search;
  search.cut = shared.cut;
  search.drivers.reserve(shared.drivers.size());
  for (const auto& driver : shared.drivers) search.drivers.push_back(*driver);
  return search;
}

// Rows that are no longer wanted are not read: the connection is closed instead of being handed
// back mid-stream (a cancel request could otherwise reach the next statement run on it).
void Abandon(Lease& lease) { lease.MarkBroken(); }

}  // namespace

Result<std::vector<internal::Driver>> PostgresqlStorage::GetAllDrivers(int64_t date) const {
  auto drivers = ScanDrivers(date, nullptr);
  if (!drivers) return std::unexpected(drivers.error());
  return std::move(Copied(std::move(*drivers)).drivers);
}

Result<std::vector<internal::Driver>> PostgresqlStorage::DriverJourneys(const internal::Feature& departure_route,
                                                                        int64_t departure_date) const {
  auto drivers = DriverJourneysUpTo(departure_route, departure_date, SIZE_MAX);
  if (!drivers) return std::unexpected(drivers.error());
  return std::move(drivers->drivers);
}

Result<JourneySearch> PostgresqlStorage::DriverJourneysUpTo(const internal::Feature& departure_route,
                                                            int64_t departure_date, size_t most) const {
  auto shared = SharedDriverJourneysUpTo(departure_route, departure_date, most);
  if (!shared) return std::unexpected(shared.error());
  return Copied(std::move(*shared));
}

Result<SharedJourneySearch> PostgresqlStorage::SharedDriverJourneysUpTo(const internal::Feature& departure_route,
                                                                        int64_t departure_date, size_t most) const {
  if (index_ != nullptr) {
    // The index names the drivers that may be found; their rows are read and checked as stored.
    if (auto ids = index_->Candidates(departure_route, DepartureAt(departure_date))) {
      ++from_index_;
      if (ids->empty()) {
        metrics::ObserveSearch(0, 0);
        return SharedJourneySearch{};
      }
      return ReadDrivers(*ids, departure_date, departure_route, most);
    }
  }
  ++full_scans_;
  return SearchAllDrivers(departure_route, departure_date, most);
}

Result<SharedJourneySearch> PostgresqlStorage::SearchAllDrivers(const internal::Feature& departure_route,
                                                                int64_t departure_date, size_t most) const {
  // A departure that is not a point is reached by no radius.
  if (!departure_route.IsPoint()) {
    auto drivers = ScanDrivers(departure_date, nullptr, 0);  // still fails as a search of broken rows does
    if (!drivers) return drivers;
    return SharedJourneySearch{};
  }
  return ScanDrivers(departure_date, &departure_route, most);
}

Result<SharedJourneySearch> PostgresqlStorage::ReadDrivers(const std::vector<std::string>& ids, int64_t date,
                                                           const internal::Feature& near, size_t most) const {
  const Departure departure = DepartureAt(date);
  SharedJourneySearch drivers;
  DriverMatcher matcher(departure, &near, drivers, most);
  // Drivers that earlier searches read are matched as kept; only the others are read.
  DriverCache& cache = index_->Cache();
  std::vector<DriverCache::Kept> kept;
  std::vector<std::string> missing;
  const uint64_t moment = cache.Find(ids, kept, missing);
  for (const auto& driver : kept)
    if (auto added = matcher.Add(driver); !added) return std::unexpected(added.error());
  uint64_t rows_read = kept.size();
  if (!missing.empty()) {
    Params params;
    params.Text(DriverIdArray(missing));
    auto result = Run(*pool_, sql_->drivers_by_ids, params);
    if (!result) return std::unexpected(result.error().error);
    const int rows = PQntuples(result->get());
    rows_read += static_cast<uint64_t>(rows);
    std::vector<DriverCache::Kept> read;
    read.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      auto decoded = DecodeDriverRow(result->get(), row);
      if (!decoded) return std::unexpected(decoded.error());
      read.push_back(std::make_shared<const internal::Driver>(ToDriver(result->get(), row, std::move(*decoded))));
      if (auto added = matcher.Add(read.back()); !added) return std::unexpected(added.error());
    }
    cache.Keep(moment, read);
  }
  metrics::ObserveSearch(rows_read, drivers.drivers.size());
  return drivers;
}

// The rows are streamed one at a time and filtered as they arrive, so the table is never held
// in memory, only the drivers that are kept.
Result<SharedJourneySearch> PostgresqlStorage::ScanDrivers(int64_t date, const internal::Feature* near,
                                                           size_t most) const {
  auto lease = pool_->Acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* conn = lease->get();
  if (PQsendQueryParams(conn, sql_->all_drivers.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    lease->MarkBroken();
    return Fail(Error::Unavailable(ConnectionError(conn)));
  }
  if (PQsetSingleRowMode(conn) == 0) {
    Abandon(*lease);
    return Fail(Error::Unavailable(ConnectionError(conn)));
  }

  const Departure departure = DepartureAt(date);
  SharedJourneySearch drivers;
  DriverMatcher matcher(departure, near, drivers, most);
  uint64_t rows_read = 0;
  for (;;) {
    ResultPtr result(PQgetResult(conn));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_SINGLE_TUPLE) {
      ++rows_read;
      if (auto added = matcher.Add(result.get(), 0); !added) {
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
  metrics::ObserveSearch(rows_read, drivers.drivers.size());
  return drivers;
}

Result<Storage::OperatorDrivers> PostgresqlStorage::CountOperatorDrivers(const std::string& operator_name,
                                                                         const std::string& driverID) const {
  Params params;
  params.Text(operator_name).Text(driverID);
  auto result = Run(*pool_, sql_->operator_drivers, params);
  if (!result) return std::unexpected(result.error().error);
  RowReader row(result->get(), 0);
  OperatorDrivers counted;
  counted.count = static_cast<uint64_t>(row.Int64(0));
  counted.includes = row.Bool(1);
  if (auto read = row.status(); !read) return std::unexpected(read.error());
  return counted;
}

}  // namespace kindrel::storage::postgresql
