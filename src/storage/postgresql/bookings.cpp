// Bookings: create (distance and duration computed on the way in), read, new status, listings.

#include <string>
#include <vector>

#include "storage/postgresql/failures.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"
#include "storage/postgresql/transaction.hpp"
#include "support/uuid.hpp"
#include "utils/utils.hpp"

namespace kindrel::storage::postgresql {
namespace {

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
  // point at each end there is nothing to measure, and both stay 0. The route request is made
  // before the transaction, which is then held only as long as the database needs.
  CreatedBooking created;
  if (HasPosition(booking.Departure_address) && HasPosition(booking.Destination_address)) {
    const auto from = booking.Departure_address->Center();
    const auto to = booking.Destination_address->Center();
    created.Distance = utils::Haversine(from[0], from[1], to[0], to[1]);
    // A routing failure is not the booking's: it is stored with no duration.
    created.Duration = utils::CalculateDurationBetweenFeatures(*booking.Departure_address,
                                                               *booking.Destination_address)
                           .value_or(0);
  }

  auto insert_failed = [](const DbError& e) { return LogAndFailWrapped(kCreateBookingInsertFailed, e.error); };
  auto lease = pool_->Acquire();
  if (!lease) return insert_failed(Unreachable(lease.error()));
  // The booking, then its users read and kept from deletion, in one transaction: a booking whose
  // passenger or driver is missing, or that the guard refuses, is rolled back and never seen.
  Transaction tx(*lease);
  if (auto begun = tx.Begin(); !begun) return insert_failed(begun.error());
  Params params;
  params.Text(booking.ID).Text(booking.Passenger_id).Text(booking.Driver_id).Text(booking.Operator);
  params.Text(booking.Status).Text(*departure).Text(*destination).Int(booking.Pickup_date).Int(created.Duration);
  params.Double(created.Distance);
  if (auto written = tx.Execute(sql_->create_booking, params); !written) return insert_failed(written.error());

  Params passenger_id;
  passenger_id.Text(booking.Passenger_id);
  auto passenger = ReadPassenger(tx.Execute(sql_->lock_passenger, passenger_id));
  if (!passenger) return std::unexpected(passenger.error().error);
  Params driver_id;
  driver_id.Text(booking.Driver_id);
  auto driver = ReadDriver(tx.Execute(sql_->lock_driver, driver_id));
  if (!driver) return std::unexpected(driver.error().error);
  if (guard) {
    if (auto allowed = guard(*passenger, *driver); !allowed) return std::unexpected(allowed.error());
  }
  if (auto committed = tx.Commit(); !committed) return insert_failed(committed.error());
  created.Passenger = std::move(*passenger);
  created.Driver = std::move(*driver);
  return created;
}

Result<internal::Booking> PostgresqlStorage::GetBooking(const std::string& id, const BookingFilter& visible) const {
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
  // A booking the caller may not see is answered as one that is not stored, log line included.
  if (visible && !visible(booking)) return LogAndFailWrapped(kGetBookingFailed, NoRows());
  return booking;
}

Result<void> PostgresqlStorage::UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                                    const BookingFilter& visible) const {
  if (auto parsed = uuid::Parse(id); !parsed) return LogAndPassOn(kUpdateStatusInvalidId, parsed.error());
  // A booking that cannot be read (its users gone, say) keeps its status; GetBooking has logged why.
  if (auto booking = GetBooking(id, visible); !booking) return std::unexpected(booking.error());
  Params params;
  params.Text(status).Text(id);
  auto written = Run(*pool_, sql_->update_booking_status, params);
  if (!written) return LogAndFailWrapped(kUpdateStatusFailed, written.error().error);
  return {};
}

// Every row is read, and its connection handed back, before any booking is filled. The users of
// all the bookings are then asked for on one connection in pipelined batches (a round trip per
// batch rather than two per booking) and read booking by booking, in the listing's order.
// Bookings whose users or addresses cannot be read are left out, but a failure of the database
// itself fails the whole listing rather than shortening it.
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

  const int count = PQntuples(result->get());
  std::vector<BookingRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto row = ReadBookingRow(result->get(), i);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }

  std::vector<Pipelined> users;
  users.reserve(2 * rows.size());
  for (const auto& row : rows) {
    users.push_back(PassengerSelect(row.passenger_id));
    users.push_back(DriverSelect(row.driver_id));
  }
  auto answers = RunPipelined(*pool_, users);

  std::vector<internal::Booking> bookings;
  bookings.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto booking = PopulateBookingDetails(std::move(rows[i].booking), rows[i].departure, rows[i].destination,
                                          std::move(answers[2 * i]), std::move(answers[2 * i + 1]));
    if (booking) bookings.push_back(std::move(*booking));
    else if (booking.error().database_failure) return std::unexpected(booking.error().error);
  }
  return bookings;
}

// Both users are read (each lookup logs its own failure), then both addresses decoded.
PostgresqlStorage::Lookup<internal::Booking> PostgresqlStorage::PopulateBookingDetails(
    internal::Booking booking, std::string_view departureAddress, std::string_view destinationAddress,
    DbResult<ResultPtr> passengerRow, DbResult<ResultPtr> driverRow) {
  auto passenger = ReadPassenger(std::move(passengerRow));
  auto driver = ReadDriver(std::move(driverRow));
  if (!passenger && passenger.error().database_failure) return std::unexpected(passenger.error());
  if (!driver && driver.error().database_failure) return std::unexpected(driver.error());
  if (!passenger) return std::unexpected(passenger.error());
  if (!driver) return std::unexpected(driver.error());
  auto pickup = internal::DecodeFeature(departureAddress);
  if (!pickup) return std::unexpected(LookupError{pickup.error()});
  auto drop = internal::DecodeFeature(destinationAddress);
  if (!drop) return std::unexpected(LookupError{drop.error()});
  booking.Passenger = std::move(passenger->User);
  booking.Driver = std::move(driver->User);
  booking.PassengerPickupAddress = std::move(*pickup);
  booking.PassengerDropAddress = std::move(*drop);
  return booking;
}

}  // namespace kindrel::storage::postgresql
