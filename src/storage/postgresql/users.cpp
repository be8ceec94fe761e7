// Passengers and drivers: create (an insert, or on a repeated key of the same operator the
// replacement), update, read.

#include <string>

#include "internal/records_json.hpp"
#include "storage/postgresql/failures.hpp"
#include "storage/postgresql/messages.hpp"
#include "storage/postgresql/postgresql.hpp"
#include "storage/postgresql/statement.hpp"
#include "storage/postgresql/statements.hpp"
#include "support/uuid.hpp"

namespace kindrel::storage::postgresql {
namespace {

// A create writes one row, a new one or the replaced one of the same operator; none when the ID is
// stored with another operator.
bool NothingWritten(const ResultPtr& result) { return std::string_view(PQcmdTuples(result.get())) == "0"; }

}  // namespace

Result<void> PostgresqlStorage::CreatePassenger(const internal::Passenger& passenger) const {
  return WritePassenger(passenger, true);
}

Result<void> PostgresqlStorage::UpdatePassenger(const internal::Passenger& passenger) const {
  return WritePassenger(passenger, false);
}

// The flag picks both the error texts and the statement, so a create and an update pass through
// the same checks and send the same nine values. The checks come before Run, so a refused
// passenger never reaches the database.
Result<void> PostgresqlStorage::WritePassenger(const internal::Passenger& passenger, bool create) const {
  const PassengerWriteTexts& texts = create ? kCreatePassengerTexts : kUpdatePassengerTexts;
  const internal::User& user = passenger.User;
  // The parse only tests the form of the ID; its value is dropped, and the text as the caller gave
  // it is what gets stored.
  if (auto id = uuid::Parse(user.ID); !id) return LogAndPassOn(texts.invalid_id, id.error());
  if (user.Alias.empty() || user.Operator.empty())
    return LogAndFail(ErrorCode::kInternal, texts.empty_alias_or_operator);
  const std::string preferences = internal::EncodePreferences(passenger.Preferences);

  // The statements take these values by position: ID first, operator eighth, preferences ninth.
  // Most are text, so a swapped pair would compile and land in the wrong columns; a change of
  // order here has to be made in both statements.
  Params params;
  params.Text(user.ID).Text(user.Alias).Text(user.LastName).Text(user.FirstName).Int(user.Grade);
  params.Text(user.Picture).Bool(user.VerifiedIdentity).Text(user.Operator).Text(preferences);
  auto written = Run(*pool_, create ? sql_->create_passenger : sql_->update_passenger, params);
  if (!written) return LogAndFailWrapped(texts.write_failed, written.error().error);
  // An ID held by another operator is no database error: the insert succeeds and writes nothing,
  // so the row count is the only sign of it.
  if (create && NothingWritten(*written)) return LogAndFail(ErrorCode::kAlreadyExists, kCreatePassengerIdTaken);
  return {};
}

// Only the error is passed on; whether the database itself failed is known to callers of
// LookupPassenger alone.
Result<internal::Passenger> PostgresqlStorage::GetPassenger(const std::string& passengerID) const {
  auto passenger = LookupPassenger(passengerID);
  if (!passenger) return std::unexpected(passenger.error().error);
  return std::move(*passenger);
}

PostgresqlStorage::Lookup<internal::Passenger> PostgresqlStorage::LookupPassenger(
    const std::string& passengerID) const {
  Pipelined select = PassengerSelect(passengerID);
  return ReadPassenger(Run(*pool_, *select.sql, select.params));
}

// The statement is pointed to, not copied, so what this returns must not outlive the storage's
// sql_. Building it apart from running it lets the same select be sent alone, as LookupPassenger
// does, or together with others.
Pipelined PostgresqlStorage::PassengerSelect(const std::string& passengerID) const {
  Pipelined select{&sql_->get_passenger, {}};
  select.params.Text(passengerID);
  return select;
}

// Takes the outcome of a PassengerSelect, however it was run. Both failures carry the same text,
// and the flag tells them apart: true when the statement failed, false when it ran and found no
// row.
PostgresqlStorage::Lookup<internal::Passenger> PostgresqlStorage::ReadPassenger(DbResult<ResultPtr> result) {
  auto query_failed = [](const Error& cause, bool database_failure) {
    LogFailure(kGetPassengerQueryFailed, cause.message());
    return std::unexpected(LookupError{Wrap(kGetPassengerQueryFailed, cause), database_failure});
  };
  if (!result) return query_failed(result.error().error, true);
  if (PQntuples(result->get()) == 0) return query_failed(NoRows(), false);
  return PassengerFromRow(result->get(), 0);
}

// Reads nine columns of row `index`, counted from `first_column`, so that a passenger can also be
// taken out of a wider row that holds other columns before it. The numbers below follow the column
// order of the select and must change with it.
PostgresqlStorage::Lookup<internal::Passenger> PostgresqlStorage::PassengerFromRow(const PGresult* result, int index,
                                                                                   int first_column) {
  auto query_failed = [](const Error& cause) {
    LogFailure(kGetPassengerQueryFailed, cause.message());
    return std::unexpected(LookupError{Wrap(kGetPassengerQueryFailed, cause)});
  };
  RowReader row(result, index, first_column);
  internal::Passenger p;
  p.User.Alias = row.Text(0);
  p.User.LastName = row.Text(1);
  p.User.FirstName = row.Text(2);
  p.User.Grade = row.Int64(3);
  p.User.Picture = row.Text(4);
  p.User.VerifiedIdentity = row.Bool(5);
  p.User.Operator = row.Text(6);
  // Held as a view and decoded further down, so the result has to stay alive until then.
  const std::string_view preferences = row.Text(7);
  p.User.ID = row.Text(8);
  // The reads above report nothing one by one; this single check covers all nine, and has to come
  // before any of the values is relied on.
  if (auto read = row.status(); !read) return query_failed(read.error());

  // Preferences that do not decode fail the whole read under a text of their own, which tells a
  // bad stored value from a failed query.
  auto decoded = internal::DecodePreferences(preferences);
  if (!decoded) {
    LogFailure(kGetPassengerPreferences, decoded.error().message());
    return std::unexpected(LookupError{Wrap(kGetPassengerPreferences, decoded.error())});
  }
  p.Preferences = *decoded;
  return p;
}

Result<void> PostgresqlStorage::CreateDriver(const internal::Driver& driver) const { return WriteDriver(driver, true); }

Result<void> PostgresqlStorage::UpdateDriver(const internal::Driver& driver) const {
  return WriteDriver(driver, false);
}

// Works as WritePassenger does, with more to check. The first check that fails decides the error:
// the ID, the departure, the alias and operator, the type, then the radius. All of them come
// before Run, so nothing is written for a refused driver.
Result<void> PostgresqlStorage::WriteDriver(const internal::Driver& driver, bool create) const {
  const DriverWriteTexts& texts = create ? kCreateDriverTexts : kUpdateDriverTexts;
  const internal::User& user = driver.User;
  if (auto id = uuid::Parse(user.ID); !id) return LogAndPassOn(texts.invalid_id, id.error());
  // This encoding can fail and is checked at once; those of the preferences and the car give plain
  // text with no error to look at.
  auto departure = internal::EncodeFeature(driver.Driver_departure_address.get());
  if (!departure) return LogAndFailWrapped(texts.encoding_departure, departure.error());
  const std::string preferences = internal::EncodePreferences(driver.Preferences);
  const std::string car = internal::EncodeCar(driver.Car);
  if (user.Alias.empty() || user.Operator.empty())
    return LogAndFail(ErrorCode::kInternal, texts.empty_alias_or_operator);
  // Once the type is known to be one of the two, this flag alone decides which slots are encoded.
  const bool regular = driver.AvailabilitiesType == internal::kRegular;
  if (!regular && driver.AvailabilitiesType != internal::kPunctual)
    return LogAndFail(ErrorCode::kInternal, texts.invalid_availabilities_type);
  // Zero stands for a radius that was not given, so it is refused rather than stored.
  if (driver.Radius == 0) return LogAndFail(ErrorCode::kInternal, texts.radius_undefined);
  // Only the slots of the driver's own type are stored.
  const std::string slots = regular ? internal::EncodeRegularAvailabilities(driver.RegularAvailabilities)
                                    : internal::EncodePunctualAvailabilities(driver.PunctualAvailabilities);

  // Fourteen values by position, in an order unlike the passenger's: here the alias follows the
  // grade, and the operator comes thirteenth, between the slots and the car. Both driver
  // statements have to agree with it.
  Params params;
  params.Text(user.ID).Text(*departure).Int(driver.Radius).Text(user.LastName).Text(user.FirstName);
  params.Int(user.Grade).Text(user.Alias).Text(user.Picture).Bool(user.VerifiedIdentity).Text(preferences);
  params.Text(driver.AvailabilitiesType).Text(slots).Text(user.Operator).Text(car);
  auto written = Run(*pool_, create ? sql_->create_driver : sql_->update_driver, params);
  if (!written) return LogAndFailWrapped(texts.write_failed, written.error().error);
  // As for a passenger, zero rows after a successful create means that the ID belongs to another
  // operator.
  if (create && NothingWritten(*written)) return LogAndFail(ErrorCode::kAlreadyExists, kCreateDriverIdTaken);
  return {};
}

Result<internal::Driver> PostgresqlStorage::GetDriver(const std::string& driverID) const {
  auto driver = LookupDriver(driverID);
  if (!driver) return std::unexpected(driver.error().error);
  return std::move(*driver);
}

PostgresqlStorage::Lookup<internal::Driver> PostgresqlStorage::LookupDriver(const std::string& driverID) const {
  Pipelined select = DriverSelect(driverID);
  return ReadDriver(Run(*pool_, *select.sql, select.params));
}

Pipelined PostgresqlStorage::DriverSelect(const std::string& driverID) const {
  Pipelined select{&sql_->get_driver, {}};
  select.params.Text(driverID);
  return select;
}

// The flag defaults to false, and only a statement that failed sets it; a missing driver is an
// ordinary answer from a working database.
PostgresqlStorage::Lookup<internal::Driver> PostgresqlStorage::ReadDriver(DbResult<ResultPtr> result) {
  auto failed = [](std::string_view text, const Error& cause, bool database_failure = false) {
    LogFailure(text, cause.message());
    return std::unexpected(LookupError{Wrap(text, cause), database_failure});
  };
  if (!result) return failed(kGetDriverQueryFailed, result.error().error, true);
  if (PQntuples(result->get()) == 0) return failed(kGetDriverQueryFailed, NoRows());
  return DriverFromRow(result->get(), 0);
}

// Works in three steps: read fourteen columns, check them once, then decode the structured ones. A
// failure at any step gives an error and no partly filled driver.
PostgresqlStorage::Lookup<internal::Driver> PostgresqlStorage::DriverFromRow(const PGresult* result, int index,
                                                                             int first_column) {
  auto failed = [](std::string_view text, const Error& cause) {
    LogFailure(text, cause.message());
    return std::unexpected(LookupError{Wrap(text, cause)});
  };
  RowReader row(result, index, first_column);
  internal::Driver d;
  // The departure, preferences, slots and car stay views into the result until they are decoded,
  // after the status check.
  const std::string_view departure = row.Text(0);
  d.Radius = row.Int32(1);
  d.User.LastName = row.Text(2);
  d.User.FirstName = row.Text(3);
  d.User.Grade = row.Int64(4);
  d.User.Alias = row.Text(5);
  d.User.Picture = row.Text(6);
  d.User.VerifiedIdentity = row.Bool(7);
  const std::string_view preferences = row.Text(8);
  d.AvailabilitiesType = row.Text(9);
  const std::string_view slots = row.Text(10);
  d.User.Operator = row.Text(11);
  d.User.ID = row.Text(12);
  const std::string_view car = row.Text(13);
  if (auto read = row.status(); !read) return failed(kGetDriverQueryFailed, read.error());

  // When several stored values are bad, the first in this order is the one reported: preferences,
  // car, departure, slots.
  auto prefs = internal::DecodePreferences(preferences);
  if (!prefs) return failed(kGetDriverPreferences, prefs.error());
  d.Preferences = *prefs;
  auto decoded_car = internal::DecodeCar(car);
  if (!decoded_car) return failed(kGetDriverCar, decoded_car.error());
  d.Car = *decoded_car;
  auto route = internal::DecodeFeature(departure);
  if (!route) return failed(kGetDriverDeparture, route.error());
  d.Driver_departure_address = *route;

  // The stored type says how to read the slots, matching WriteDriver, which stores one kind only.
  // The list of the other kind is left as it was constructed.
  if (d.AvailabilitiesType == internal::kRegular) {
    auto regular = internal::DecodeRegularAvailabilities(slots);
    if (!regular) return failed(kGetDriverRegular, regular.error());
    d.RegularAvailabilities = std::move(*regular);
  } else if (d.AvailabilitiesType == internal::kPunctual) {
    auto punctual = internal::DecodePunctualAvailabilities(slots);
    if (!punctual) return failed(kGetDriverPunctual, punctual.error());
    d.PunctualAvailabilities = std::move(*punctual);
  } else {
    // A type that is neither of the two fails the read, since there is no telling how its slots
    // are encoded.
    LogFailure(kGetDriverInvalidType);
    return std::unexpected(LookupError{Error::Internal(std::string(kGetDriverInvalidType))});
  }
  return d;
}

}  // namespace kindrel::storage::postgresql
