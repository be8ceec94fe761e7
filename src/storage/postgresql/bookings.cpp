// Bookings: create (distance and duration computed on the way in), read, new status, listings.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/postgresql/failures.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"
#include "support/uuid.hpp"
#include "utils/utils.hpp"

namespace kindrel::storage::postgresql {
namespace {

// Where the passengers' and the drivers' selects hold the user's ID.
constexpr int kPassengerIdColumn = 8;
constexpr int kDriverIdColumn = 12;

bool HasPosition(const internal::FeaturePtr& f) { return f != nullptr && !f->positions.empty(); }

// The columns of a booking row as both selects read them: the booking and its two address texts.
struct BookingRow {
  internal::Booking booking;
  std::string passenger_id;
  std::string driver_id;
  std::string_view departure;
  std::string_view destination;
};

Result<BookingRow> ReadBookingRow(const PGresult* result, int index) {
  RowReader row(result, index);
  BookingRow r;
  r.booking.ID = row.Text(0);
  r.passenger_id = row.Text(1);
  r.driver_id = row.Text(2);
  r.booking.Status = row.Text(3);
  r.departure = row.Text(4);
  r.destination = row.Text(5);
  r.booking.Pickup_date = row.Int64(6);
  r.booking.Duration = row.Int64(7);
  r.booking.Distance = row.Double(8);
  if (auto read = row.status(); !read) return std::unexpected(read.error());
  r.booking.Passenger.ID = r.passenger_id;
  r.booking.Driver.ID = r.driver_id;
  return r;
}

}  // namespace

Result<void> PostgresqlStorage::CreateBooking(const internal::BookingRequest& booking) const {
  if (auto id = uuid::Parse(booking.Driver_id); !id) return LogAndPassOn(kCreateBookingInvalidDriver, id.error());
  if (auto id = uuid::Parse(booking.Passenger_id); !id) return LogAndPassOn(kCreateBookingInvalidPassenger, id.error());
  if (auto id = uuid::Parse(booking.ID); !id) return LogAndPassOn(kCreateBookingInvalidBooking, id.error());
  if (booking.Operator.empty()) return LogAndFail(kCreateBookingEmptyOperator);
  auto departure = internal::EncodeFeature(booking.Departure_address.get());
  if (!departure) return LogAndFailWrapped(kCreateBookingDeparture, departure.error());
  auto destination = internal::EncodeFeature(booking.Destination_address.get());
  if (!destination) return LogAndFailWrapped(kCreateBookingDestination, destination.error());
  if (booking.Pickup_date == 0) return LogAndFail(kCreateBookingEmptyPickup);

  // The request's own distance and duration are not trusted: both are measured here. Without a
  // point at each end there is nothing to measure, and both stay 0.
  double distance = 0;
  int64_t duration = 0;
  if (HasPosition(booking.Departure_address) && HasPosition(booking.Destination_address)) {
    const auto from = booking.Departure_address->Center();
    const auto to = booking.Destination_address->Center();
    distance = utils::Haversine(from[0], from[1], to[0], to[1]);
    // A routing failure is not the booking's: it is stored with no duration.
    duration = utils::CalculateDurationBetweenFeatures(*booking.Departure_address, *booking.Destination_address)
                   .value_or(0);
  }

  Params params;
  params.Text(booking.ID).Text(booking.Passenger_id).Text(booking.Driver_id).Text(booking.Operator);
  params.Text(booking.Status).Text(*departure).Text(*destination).Int(booking.Pickup_date).Int(duration);
  params.Double(distance);
  auto written = Run(*pool_, sql_->create_booking, params);
  if (!written) return LogAndFailWrapped(kCreateBookingInsertFailed, written.error().error);
  return {};
}

Result<internal::Booking> PostgresqlStorage::GetBooking(const std::string& id) const {
  Params params;
  params.Text(id);
  auto result = Run(*pool_, sql_->get_booking, params);
  if (!result) return LogAndFailWrapped(kGetBookingFailed, result.error().error);
  if (PQntuples(result->get()) == 0) return LogAndFailWrapped(kGetBookingFailed, NoRows());
  auto row = ReadBookingRow(result->get(), 0);
  if (!row) return LogAndFailWrapped(kGetBookingFailed, row.error());

  internal::Booking booking = std::move(row->booking);
  auto pickup = internal::DecodeFeature(row->departure);
  if (!pickup) return LogAndFailWrapped(kGetBookingDeparture, pickup.error());
  booking.PassengerPickupAddress = *pickup;
  auto drop = internal::DecodeFeature(row->destination);
  if (!drop) return LogAndFailWrapped(kGetBookingDestination, drop.error());
  booking.PassengerDropAddress = *drop;

  // Both users are asked for in one round trip; the driver's answer is only read, as the lookup
  // would only be made, once the passenger's is good.
  std::vector<Pipelined> users;
  users.push_back(PassengerSelect(row->passenger_id));
  users.push_back(DriverSelect(row->driver_id));
  auto answers = RunPipelined(*pool_, users);
  auto passenger = ReadPassenger(std::move(answers[0]));
  if (!passenger) return LogAndFailWrapped(kGetBookingPassenger, passenger.error().error);
  booking.Passenger = passenger->User;
  auto driver = ReadDriver(std::move(answers[1]));
  if (!driver) return LogAndFailWrapped(kGetBookingDriver, driver.error().error);
  booking.Driver = driver->User;
  return booking;
}

Result<void> PostgresqlStorage::UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status) const {
  if (auto parsed = uuid::Parse(id); !parsed) return LogAndPassOn(kUpdateStatusInvalidId, parsed.error());
  // A booking that cannot be read (its users gone, say) keeps its status; GetBooking has logged why.
  if (auto booking = GetBooking(id); !booking) return std::unexpected(booking.error());
  Params params;
  params.Text(status).Text(id);
  auto written = Run(*pool_, sql_->update_booking_status, params);
  if (!written) return LogAndFailWrapped(kUpdateStatusFailed, written.error().error);
  return {};
}

// A listing's users are asked for by ID in batches of this many.
constexpr size_t kUsersPerBatch = 1000;

template <class T>
struct PostgresqlStorage::Among {
  const std::string* sql;     // selects the users whose IDs are in the array $1
  const std::string* single;  // selects the user whose ID is $1
  int id_column;           // where a row of it holds the user's ID
  Lookup<T> (*from_row)(const PGresult*, int);
  Lookup<T> (*read)(DbResult<ResultPtr>);  // one user's select answer, as a single lookup reads it
};

template <class T>
PostgresqlStorage::Lookup<std::unordered_map<std::string, PostgresqlStorage::Lookup<T>>> PostgresqlStorage::ReadAmong(
    const Among<T>& how, std::vector<std::string> ids) const {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::string, Lookup<T>> found;
  found.reserve(ids.size());
  for (size_t start = 0; start < ids.size(); start += kUsersPerBatch) {
    Params params;
    params.TextArray(std::span(ids).subspan(start, std::min(kUsersPerBatch, ids.size() - start)));
    auto result = Run(*pool_, *how.sql, params);
    if (!result) return std::unexpected(how.read(std::move(result)).error());
    const int count = PQntuples(result->get());
    for (int i = 0; i < count; ++i) {
      if (PQgetisnull(result->get(), i, how.id_column)) continue;
      found.emplace(PQgetvalue(result->get(), i, how.id_column), how.from_row(result->get(), i));
    }
  }
  // An ID that matched no row as it stands (the user is gone, or was written in another of the
  // forms that the ID column's type takes for the same one) is read the way a single read would.
  for (const std::string& id : ids) {
    if (found.contains(id)) continue;
    Params params;
    params.Text(id);
    auto lookup = how.read(Run(*pool_, *how.single, params));
    if (!lookup && lookup.error().database_failure) return std::unexpected(lookup.error());
    found.emplace(id, std::move(lookup));
  }
  return found;
}

namespace {

// One of the turns that large listings take; given back when it ends.
class LargeListingTurn {
 public:
  explicit LargeListingTurn(std::counting_semaphore<>& turns) : turns_(turns) { turns_.acquire(); }
  ~LargeListingTurn() { turns_.release(); }
  LargeListingTurn(const LargeListingTurn&) = delete;
  LargeListingTurn& operator=(const LargeListingTurn&) = delete;

 private:
  std::counting_semaphore<>& turns_;
};

// A listed booking as read from its row, its addresses decoded and its row let go.
struct ListedRow {
  internal::Booking booking;
  Result<internal::FeaturePtr> pickup;
  Result<internal::FeaturePtr> drop;
};

}  // namespace

// The bookings' rows are read and let go first; their users are then read in batches, each
// distinct user once, rather than two lookups per booking. Bookings whose users or addresses
// cannot be read are left out, but a failure of the database itself fails the whole listing
// rather than shortening it.
Result<std::vector<internal::Booking>> PostgresqlStorage::FilterUserBookingsByStatus(
    const std::string& userType, const internal::BookingStatus& status, const std::string& userID) const {
  const std::string* statement = nullptr;
  if (userType == "driver") statement = &sql_->driver_bookings;
  else if (userType == "passenger") statement = &sql_->passenger_bookings;
  else return Fail(std::string(kInvalidUserType));

  Params params;
  params.Text(userID).Text(status);
  auto result = Run(*pool_, *statement, params);
  if (!result) return std::unexpected(result.error().error);
  // A large listing waits for its turn without holding its rows, then reads them afresh.
  std::optional<LargeListingTurn> turn;
  if (static_cast<size_t>(PQntuples(result->get())) > kLargeListing) {
    result->reset();
    turn.emplace(large_listings_);
    result = Run(*pool_, *statement, params);
    if (!result) return std::unexpected(result.error().error);
  }

  const int count = PQntuples(result->get());
  std::vector<ListedRow> rows;
  rows.reserve(static_cast<size_t>(count));
  std::vector<std::string> passenger_ids, driver_ids;
  passenger_ids.reserve(rows.capacity());
  driver_ids.reserve(rows.capacity());
  for (int i = 0; i < count; ++i) {
    auto row = ReadBookingRow(result->get(), i);
    if (!row) return std::unexpected(row.error());
    passenger_ids.push_back(row->passenger_id);
    driver_ids.push_back(row->driver_id);
    rows.push_back({std::move(row->booking), internal::DecodeFeature(row->departure),
                    internal::DecodeFeature(row->destination)});
  }
  result->reset();

  auto passengers = ReadAmong<internal::Passenger>(
      {&sql_->passengers_among, &sql_->get_passenger, kPassengerIdColumn, &PassengerFromRow, &ReadPassenger}, std::move(passenger_ids));
  if (!passengers) return std::unexpected(passengers.error().error);
  auto drivers = ReadAmong<internal::Driver>({&sql_->drivers_among, &sql_->get_driver, kDriverIdColumn, &DriverFromRow, &ReadDriver},
                                             std::move(driver_ids));
  if (!drivers) return std::unexpected(drivers.error().error);

  std::vector<internal::Booking> bookings;
  bookings.reserve(rows.size());
  for (ListedRow& row : rows) {
    const auto& passenger = passengers->at(row.booking.Passenger.ID);
    const auto& driver = drivers->at(row.booking.Driver.ID);
    if (!passenger || !driver || !row.pickup || !row.drop) continue;
    internal::Booking& booking = bookings.emplace_back(std::move(row.booking));
    booking.Passenger = passenger->User;
    booking.Driver = driver->User;
    booking.PassengerPickupAddress = std::move(*row.pickup);
    booking.PassengerDropAddress = std::move(*row.drop);
  }
  return bookings;
}

std::vector<Result<internal::Car>> PostgresqlStorage::GetDriverCars(const std::vector<std::string>& driverIDs) const {
  std::vector<Result<internal::Car>> cars;
  cars.reserve(driverIDs.size());
  auto drivers = ReadAmong<internal::Driver>({&sql_->drivers_among, &sql_->get_driver, kDriverIdColumn, &DriverFromRow, &ReadDriver},
                                             driverIDs);
  for (const std::string& id : driverIDs) {
    if (!drivers) {
      cars.emplace_back(std::unexpected(drivers.error().error));
      continue;
    }
    const auto& driver = drivers->at(id);
    if (driver) cars.emplace_back(driver->Car);
    else cars.emplace_back(std::unexpected(driver.error().error));
  }
  return cars;
}

}  // namespace kindrel::storage::postgresql
