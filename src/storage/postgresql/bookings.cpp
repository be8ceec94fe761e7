// Bookings: create (distance and duration computed on the way in), read, new status, listings.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/postgresql/failures.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"
#include "storage/postgresql/transaction.hpp"
#include "events/storage_outbox.hpp"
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
  r.booking.Operator = row.Text(9);
  if (auto read = row.status(); !read) return std::unexpected(read.error());
  r.booking.Passenger.ID = r.passenger_id;
  r.booking.Driver.ID = r.driver_id;
  return r;
}

}  // namespace

Result<CreatedBooking> PostgresqlStorage::CreateBooking(const internal::BookingRequest& booking,
                                                        const BookingGuard& guard) const {
  return CreateBookingChecked(booking, {}, guard);
}

Result<CreatedBooking> PostgresqlStorage::CreateBookingChecked(const internal::BookingRequest& booking,
                                                               const BookingGuard& before_routing,
                                                               const BookingGuard& guard) const {
  if (auto id = uuid::Parse(booking.Driver_id); !id) return LogAndPassOn(kCreateBookingInvalidDriver, id.error());
  if (auto id = uuid::Parse(booking.Passenger_id); !id) return LogAndPassOn(kCreateBookingInvalidPassenger, id.error());
  if (auto id = uuid::Parse(booking.ID); !id) return LogAndPassOn(kCreateBookingInvalidBooking, id.error());
  if (booking.Operator.empty()) return LogAndFail(ErrorCode::kInternal, kCreateBookingEmptyOperator);
  auto departure = internal::EncodeFeature(booking.Departure_address.get());
  if (!departure) return LogAndFailWrapped(kCreateBookingDeparture, departure.error());
  auto destination = internal::EncodeFeature(booking.Destination_address.get());
  if (!destination) return LogAndFailWrapped(kCreateBookingDestination, destination.error());
  if (booking.Pickup_date == 0) return LogAndFail(ErrorCode::kInternal, kCreateBookingEmptyPickup);

  // Before anything costly is spent, the booking is checked as it would be once written: a taken ID,
  // a missing or unreadable user, or a refusal of `before_routing` is answered from a few reads, and
  // only a booking that would be kept costs a route request.
  std::vector<Pipelined> checks(3);
  checks[0].sql = &sql_->booking_taken;
  checks[0].params.Text(booking.ID);
  checks[1] = PassengerSelect(booking.Passenger_id);
  checks[2] = DriverSelect(booking.Driver_id);
  auto checked = RunPipelined(*pool_, checks);
  auto insert_failed = [](const DbError& e) { return LogAndFailWrapped(kCreateBookingInsertFailed, e.error); };
  if (!checked[0]) return insert_failed(checked[0].error());
  // A taken ID fails at the insert, with the server's own words; nothing is measured for it. The
  // measured figures are zero only while the transaction could not keep the booking anyway.
  const bool taken = PQntuples(checked[0]->get()) > 0;
  if (!taken) {
    auto passenger = ReadPassenger(std::move(checked[1]));
    if (!passenger) return std::unexpected(passenger.error().error);
    auto driver = ReadDriver(std::move(checked[2]));
    if (!driver) return std::unexpected(driver.error().error);
    if (before_routing) {
      if (auto allowed = before_routing(*passenger, *driver); !allowed) return std::unexpected(allowed.error());
    }
  }
  checked.clear();

  for (bool measure = !taken;; measure = true) {
    // The request's own distance and duration are not trusted: both are measured here. Without a
    // point at each end there is nothing to measure, and both stay 0. The route request is made
    // before the transaction, which is then held only as long as the database needs.
    CreatedBooking created;
    if (measure && HasPosition(booking.Departure_address) && HasPosition(booking.Destination_address)) {
      const auto from = booking.Departure_address->Center();
      const auto to = booking.Destination_address->Center();
      created.Distance = utils::Haversine(from[0], from[1], to[0], to[1]);
      // A routing failure is not the booking's: it is stored with no duration.
      created.Duration =
          utils::CalculateDurationBetweenFeatures(*booking.Departure_address, *booking.Destination_address).value_or(0);
    }

    auto lease = pool_->Acquire();
    if (!lease) return insert_failed(Unreachable(lease.error()));
    // The booking, then its users read and kept from deletion, in one transaction: a booking whose
    // passenger or driver is missing, or that the guard refuses, is rolled back and never seen.
    Transaction tx(*lease);
    std::vector<Pipelined> statements(3);
    statements[0].sql = &sql_->create_booking;
    statements[0].params.Text(booking.ID).Text(booking.Passenger_id).Text(booking.Driver_id).Text(booking.Operator);
    statements[0].params.Text(booking.Status).Text(*departure).Text(*destination).Int(booking.Pickup_date);
    statements[0].params.Int(created.Duration).Double(created.Distance);
    statements[1].sql = &sql_->lock_passenger;
    statements[1].params.Text(booking.Passenger_id);
    statements[2].sql = &sql_->lock_driver;
    statements[2].params.Text(booking.Driver_id);
    // One round trip for all three; the commit, after the guard, is the second.
    auto answers = tx.Begin(statements);
    if (!answers) return insert_failed(answers.error());
    if (auto& written = (*answers)[0]; !written) return insert_failed(written.error());
    // The ID was freed in the meantime: the booking is checked and measured after all.
    if (!measure) continue;
    auto passenger = ReadPassenger(std::move((*answers)[1]));
    if (!passenger) return std::unexpected(passenger.error().error);
    auto driver = ReadDriver(std::move((*answers)[2]));
    if (!driver) return std::unexpected(driver.error().error);
    if (guard) {
      if (auto allowed = guard(*passenger, *driver); !allowed) return std::unexpected(allowed.error());
    }
    // The events of the creation go with it, or not at all, sent with the commit: the event
    // counters' rows are held for no extra round trip.
    std::optional<events::CreationEvents> events;
    if (outbox_) events = events::CreationEventsOf(*outbox_, booking, *passenger, *driver, created);
    std::span<Pipelined> last;
    if (events) last = std::span<Pipelined>(&events->statement, 1);
    if (auto committed = tx.Commit(last); !committed) return insert_failed(committed.error());
    if (events) events::CountCreationEvents(*events);
    created.Passenger = std::move(*passenger);
    created.Driver = std::move(*driver);
    return created;
  }
}

Result<internal::Booking> PostgresqlStorage::GetBooking(const std::string& id, const BookingFilter& visible) const {
  auto read = ReadBooking(id, visible);
  if (!read) return std::unexpected(read.error());
  return std::move(read->booking);
}

Result<BookingWithCar> PostgresqlStorage::GetBookingWithCar(const std::string& id, const BookingFilter& visible) const {
  return ReadBooking(id, visible);
}

namespace {

// The booking of a select's first row with its addresses decoded, or the failure GetBooking reports.
Result<internal::Booking> BookingOfRow(const PGresult* result) {
  if (PQntuples(result) == 0) return LogAndFailWrapped(kGetBookingFailed, NoRows());
  auto row = ReadBookingRow(result, 0);
  if (!row) return LogAndFailWrapped(kGetBookingFailed, row.error());
  internal::Booking booking = std::move(row->booking);
  auto pickup = internal::DecodeFeature(row->departure);
  if (!pickup) return LogAndFailWrapped(kGetBookingDeparture, pickup.error());
  booking.PassengerPickupAddress = *pickup;
  auto drop = internal::DecodeFeature(row->destination);
  if (!drop) return LogAndFailWrapped(kGetBookingDestination, drop.error());
  booking.PassengerDropAddress = *drop;
  return booking;
}

// Where the joined select holds whether each user was found, followed by that user's columns.
constexpr int kJoinedPassengerFound = 10;
constexpr int kJoinedDriverFound = 20;

bool Found(const PGresult* result, int column) {
  return !PQgetisnull(result, 0, column) && PQgetvalue(result, 0, column)[0] == 't';
}

// A user's select that found no row.
ResultPtr NoRow() { return ResultPtr(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK)); }

}  // namespace

// One statement reads the booking and both its users. Tables whose ID columns cannot be compared
// with each other (uuid beside text), or any other refusal of it, leave the reading to the three
// statements, which give exactly their own answers and errors. A database that could not answer in
// time, or at all, is not asked again: that would double the wait for the same failure.
Result<BookingWithCar> PostgresqlStorage::ReadBooking(const std::string& id, const BookingFilter& visible) const {
  Params params;
  params.Text(id);
  auto result = Run(*pool_, sql_->get_booking_with_users, params);
  if (!result && result.error().error.Is(ErrorCode::kUnavailable))
    return LogAndFailWrapped(kGetBookingFailed, result.error().error);
  if (!result) return ReadBookingThenUsers(id, visible);
  const PGresult* joined = result->get();
  auto booking = BookingOfRow(joined);
  if (!booking) return std::unexpected(booking.error());
  // The passenger first: the driver is only read, and its failure only logged, once it is good.
  auto passenger = Found(joined, kJoinedPassengerFound) ? PassengerFromRow(joined, 0, kJoinedPassengerFound + 1)
                                                        : ReadPassenger(NoRow());
  if (!passenger) return LogAndFailWrapped(kGetBookingPassenger, passenger.error().error);
  booking->Passenger = std::move(passenger->User);
  auto driver = Found(joined, kJoinedDriverFound) ? DriverFromRow(joined, 0, kJoinedDriverFound + 1)
                                                  : ReadDriver(NoRow());
  if (!driver) return LogAndFailWrapped(kGetBookingDriver, driver.error().error);
  booking->Driver = std::move(driver->User);
  // A booking the caller may not see is answered as one that is not stored, log line included.
  if (visible && !visible(*booking)) return LogAndFailWrapped(kGetBookingFailed, NoRows());
  return BookingWithCar{std::move(*booking), std::move(driver->Car)};
}

Result<BookingWithCar> PostgresqlStorage::ReadBookingThenUsers(const std::string& id,
                                                               const BookingFilter& visible) const {
  Params params;
  params.Text(id);
  auto result = Run(*pool_, sql_->get_booking, params);
  if (!result) return LogAndFailWrapped(kGetBookingFailed, result.error().error);
  auto booking = BookingOfRow(result->get());
  if (!booking) return std::unexpected(booking.error());

  // Both users are asked for in one round trip; the driver's answer is only read, as the lookup
  // would only be made, once the passenger's is good.
  std::vector<Pipelined> users;
  users.push_back(PassengerSelect(booking->Passenger.ID));
  users.push_back(DriverSelect(booking->Driver.ID));
  auto answers = RunPipelined(*pool_, users);
  auto passenger = ReadPassenger(std::move(answers[0]));
  if (!passenger) return LogAndFailWrapped(kGetBookingPassenger, passenger.error().error);
  booking->Passenger = std::move(passenger->User);
  auto driver = ReadDriver(std::move(answers[1]));
  if (!driver) return LogAndFailWrapped(kGetBookingDriver, driver.error().error);
  booking->Driver = std::move(driver->User);
  if (visible && !visible(*booking)) return LogAndFailWrapped(kGetBookingFailed, NoRows());
  return BookingWithCar{std::move(*booking), std::move(driver->Car)};
}

Result<void> PostgresqlStorage::UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                                    const BookingFilter& visible) const {
  return UpdateBookingStatusBy(id, status, visible, {});
}

Result<void> PostgresqlStorage::UpdateBookingStatusBy(const std::string& id, const internal::BookingStatus& status,
                                                      const BookingFilter& visible,
                                                      const std::string& changed_by) const {
  if (auto parsed = uuid::Parse(id); !parsed) return LogAndPassOn(kUpdateStatusInvalidId, parsed.error());
  // A booking that cannot be read (its users gone, say) keeps its status; GetBooking has logged why.
  auto booking = GetBooking(id, visible);
  if (!booking) return std::unexpected(booking.error());
  // With the events tables, the new status and its events are written by one statement.
  auto written = outbox_ ? events::UpdateStatusWithEvents(*pool_, *outbox_, std::move(*booking), status, changed_by)
                         : [&] {
                             Params params;
                             params.Text(status).Text(id);
                             return Run(*pool_, sql_->update_booking_status, params);
                           }();
  if (!written) return LogAndFailWrapped(kUpdateStatusFailed, written.error().error);
  return {};
}

// A change whose booking changed status between its read and its write is read and asked about
// again, this many times at most.
constexpr int kStatusChangeAttempts = 5;
inline constexpr std::string_view kStatusKeptChanging = "the booking's status kept changing: nothing was written";

Result<void> PostgresqlStorage::ChangeBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                                    const BookingFilter& visible, const StatusGuard& guard,
                                                    const std::string& changed_by) const {
  if (!guard) return UpdateBookingStatusBy(id, status, visible, changed_by);
  if (auto parsed = uuid::Parse(id); !parsed) return LogAndPassOn(kUpdateStatusInvalidId, parsed.error());
  for (int attempt = 0; attempt < kStatusChangeAttempts; ++attempt) {
    auto booking = GetBooking(id, visible);
    if (!booking) return std::unexpected(booking.error());
    if (auto allowed = guard(*booking); !allowed) return allowed;
    // Written only over the status that the guard was asked about, with its events when they are kept.
    if (outbox_) {
      auto written = events::UpdateStatusFromWithEvents(*pool_, *outbox_, std::move(*booking), status, changed_by);
      if (!written) return LogAndFailWrapped(kUpdateStatusFailed, written.error().error);
      if (*written) return {};
      continue;
    }
    Params params;
    params.Text(status).Text(id).Text(booking->Status);
    auto written = Run(*pool_, sql_->update_booking_status_from, params);
    if (!written) return LogAndFailWrapped(kUpdateStatusFailed, written.error().error);
    if (std::string_view(PQcmdTuples(written->get())) != "0") return {};
  }
  return Fail(Error::Unavailable(std::string(kStatusKeptChanging)));
}

// A listing's users are asked for by ID in batches of this many.
constexpr size_t kUsersPerBatch = 1000;

template <class T>
struct PostgresqlStorage::Among {
  const std::string* sql;     // selects the users whose IDs are in the array $1
  const std::string* single;  // selects the user whose ID is $1
  int id_column;              // where a row of it holds the user's ID
  Lookup<T> (*from_row)(const PGresult*, int row, int first_column);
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
      found.emplace(PQgetvalue(result->get(), i, how.id_column), how.from_row(result->get(), i, 0));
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

// What one listed booking holds besides its row's text while its answer is made: its record, with
// both addresses decoded and the texts that do not fit in place, and its driver's car.
constexpr size_t kListedBookingBytes = sizeof(internal::Booking) + sizeof(Result<internal::Car>) +
                                       2 * (sizeof(internal::Feature) + 64) + 256;

}  // namespace

// A turn ends without giving memory back to the system at once: trimming walks every arena under
// its lock, and so held up every other request's allocations while listings ran. The quiet trim
// gives it back once the service is idle.
std::shared_ptr<void> LargeListingTurns::Take() {
  PoolCaller* caller = CurrentPoolCaller();
  std::string account = caller != nullptr ? caller->account : std::string();
  std::unique_lock lock(mu_);
  if (caller != nullptr) {
    size_t& mine = by_account_[account];
    if (mine >= CallerShareOf(max_, caller->share)) {
      caller->refused = true;
      return nullptr;
    }
    ++mine;
  }
  freed_.wait(lock, [this] { return held_ < max_; });
  ++held_;
  lock.unlock();
  auto self = shared_from_this();
  const bool counted = caller != nullptr;
  return std::shared_ptr<void>(static_cast<void*>(this), [self, account = std::move(account), counted](void*) {
    self->Give(counted ? &account : nullptr);
  });
}

bool LargeListingTurns::Full(const std::string& account, double share) {
  std::lock_guard lock(mu_);
  auto it = by_account_.find(account);
  return it != by_account_.end() && it->second >= CallerShareOf(max_, share);
}

void LargeListingTurns::Give(const std::string* account) {
  {
    std::lock_guard lock(mu_);
    --held_;
    if (account != nullptr) {
      auto it = by_account_.find(*account);
      if (it != by_account_.end() && --it->second == 0) by_account_.erase(it);
    }
  }
  freed_.notify_one();
}

Result<std::vector<internal::Booking>> PostgresqlStorage::FilterUserBookingsByStatus(
    const std::string& userType, const internal::BookingStatus& status, const std::string& userID) const {
  auto listing = FilterUserBookingsHeld(userType, status, userID);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->bookings);
}

// The bookings' rows are read and let go first; their users are then read in batches, each
// distinct user once, rather than two lookups per booking. Bookings whose users or addresses
// cannot be read are left out, but a failure of the database itself fails the whole listing
// rather than shortening it.
Result<HeldListing> PostgresqlStorage::FilterUserBookingsHeld(const std::string& userType,
                                                              const internal::BookingStatus& status,
                                                              const std::string& userID) const {
  return ListBookings(userType, status, userID, nullptr);
}

Result<HeldListing> PostgresqlStorage::FilterVisibleBookingsHeld(const std::string& userType,
                                                                 const internal::BookingStatus& status,
                                                                 const std::string& userID,
                                                                 const std::string& seen_by) const {
  auto listing = ListBookings(userType, status, userID, &seen_by);
  // Tables whose ID columns cannot be compared with each other (uuid beside text) refuse the
  // statement that joins them: the listing is then read whole and what the operator may not see
  // left out afterwards. A database that could not answer is not asked again.
  if (listing || listing.error().Is(ErrorCode::kUnavailable) || listing.error().message() == kInvalidUserType)
    return listing;
  return Storage::FilterVisibleBookingsHeld(userType, status, userID, seen_by);
}

Result<HeldListing> PostgresqlStorage::ListBookings(const std::string& userType, const internal::BookingStatus& status,
                                                    const std::string& userID, const std::string* seen_by) const {
  const bool by_driver = userType == "driver";
  if (!by_driver && userType != "passenger") return Fail(Error::Internal(std::string(kInvalidUserType)));

  // A listing's first rows tell whether it is large; a large one waits for its turn without
  // holding them, then reads all its rows.
  Params params;
  params.Text(userID).Text(status);
  if (seen_by != nullptr) params.Text(*seen_by);
  const std::string& first = seen_by == nullptr
                                 ? (by_driver ? sql_->first_driver_bookings : sql_->first_passenger_bookings)
                                 : (by_driver ? sql_->first_driver_bookings_seen : sql_->first_passenger_bookings_seen);
  const std::string& all = seen_by == nullptr
                               ? (by_driver ? sql_->driver_bookings : sql_->passenger_bookings)
                               : (by_driver ? sql_->driver_bookings_seen : sql_->passenger_bookings_seen);
  // An operator that holds its whole share of the turns would be refused a large listing after its
  // first rows: it is asked only how many there are first, which reads none of them.
  PoolCaller* caller = CurrentPoolCaller();
  if (caller != nullptr && large_listings_->Full(caller->account, caller->share)) {
    const std::string& count =
        seen_by == nullptr
            ? (by_driver ? sql_->count_first_driver_bookings : sql_->count_first_passenger_bookings)
            : (by_driver ? sql_->count_first_driver_bookings_seen : sql_->count_first_passenger_bookings_seen);
    auto counted = Run(*pool_, count, params);
    if (!counted) return std::unexpected(counted.error().error);
    if (PQntuples(counted->get()) == 1 &&
        std::strtoull(PQgetvalue(counted->get(), 0, 0), nullptr, 10) > kLargeListing) {
      caller->refused = true;
      return Fail(Error::Unavailable(std::string(kTooManyLargeListings)));
    }
  }
  auto result = Run(*pool_, first, params);
  if (!result) return std::unexpected(result.error().error);
  HeldListing listing;
  if (static_cast<size_t>(PQntuples(result->get())) > kLargeListing) {
    result->reset();
    listing.turn = large_listings_->Take();
    if (!listing.turn) return Fail(Error::Unavailable(std::string(kTooManyLargeListings)));
    result = Run(*pool_, all, params);
    if (!result) return std::unexpected(result.error().error);
    // The answer's memory is taken before it is built: the bookings made from the rows, held with
    // the rows first and then with the answer written from them, either about as large as the rows'
    // text or a little more.
    if (caller != nullptr && caller->take_answer_bytes) {
      const int rows = PQntuples(result->get()), columns = PQnfields(result->get());
      size_t bytes = 0;
      for (int i = 0; i < rows; ++i) {
        for (int c = 0; c < columns; ++c) bytes += static_cast<size_t>(PQgetlength(result->get(), i, c));
      }
      const size_t needed = 2 * bytes + kListedBookingBytes * static_cast<size_t>(rows);
      if (!caller->take_answer_bytes(needed)) {
        caller->refused = true;
        return Fail(Error::Unavailable(std::string(kNoRoomForListing)));
      }
      caller->answer_bytes += needed;
    }
  }

  // The bookings are filled where they lie; those that cannot be filled are taken out at the end.
  const int count = PQntuples(result->get());
  std::vector<internal::Booking>& bookings = listing.bookings;
  bookings.reserve(static_cast<size_t>(count));
  std::vector<bool> addresses_read;
  addresses_read.reserve(bookings.capacity());
  std::vector<std::string> passenger_ids, driver_ids;
  passenger_ids.reserve(bookings.capacity());
  driver_ids.reserve(bookings.capacity());
  for (int i = 0; i < count; ++i) {
    auto row = ReadBookingRow(result->get(), i);
    if (!row) return std::unexpected(row.error());
    passenger_ids.push_back(std::move(row->passenger_id));
    driver_ids.push_back(std::move(row->driver_id));
    auto pickup = internal::DecodeFeature(row->departure);
    auto drop = internal::DecodeFeature(row->destination);
    internal::Booking& booking = bookings.emplace_back(std::move(row->booking));
    addresses_read.push_back(pickup && drop);
    if (pickup && drop) {
      booking.PassengerPickupAddress = std::move(*pickup);
      booking.PassengerDropAddress = std::move(*drop);
    }
  }
  result->reset();

  auto passengers = ReadAmong<internal::Passenger>(
      {&sql_->passengers_among, &sql_->get_passenger, kPassengerIdColumn, &PassengerFromRow, &ReadPassenger},
      std::move(passenger_ids));
  if (!passengers) return std::unexpected(passengers.error().error);
  auto drivers = ReadAmong<internal::Driver>(
      {&sql_->drivers_among, &sql_->get_driver, kDriverIdColumn, &DriverFromRow, &ReadDriver}, std::move(driver_ids));
  if (!drivers) return std::unexpected(drivers.error().error);

  size_t kept = 0;
  for (size_t i = 0; i < bookings.size(); ++i) {
    internal::Booking& booking = bookings[i];
    const auto& passenger = passengers->at(booking.Passenger.ID);
    const auto& driver = drivers->at(booking.Driver.ID);
    if (!passenger || !driver || !addresses_read[i]) continue;
    booking.Passenger = passenger->User;
    booking.Driver = driver->User;
    if (kept != i) bookings[kept] = std::move(booking);
    ++kept;
  }
  bookings.erase(bookings.begin() + static_cast<std::ptrdiff_t>(kept), bookings.end());
  return listing;
}

std::vector<Result<internal::Car>> PostgresqlStorage::GetDriverCars(const std::vector<std::string>& driverIDs) const {
  std::vector<Result<internal::Car>> cars;
  cars.reserve(driverIDs.size());
  auto drivers = ReadAmong<internal::Driver>(
      {&sql_->drivers_among, &sql_->get_driver, kDriverIdColumn, &DriverFromRow, &ReadDriver}, driverIDs);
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
