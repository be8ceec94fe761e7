/*
 * Keeps the storage's texts as compile-time views of string literals, which last for the whole run
 * and so may be kept without copying. The opening and ping texts come in pairs:
 * NewPostgresqlStorage logs the first together with the cause and returns the second to its caller
 * without it. The create and update operations instead take their texts as tables, one struct
 * value for each operation, so that one piece of code can serve both by being handed the matching
 * table. Those tables are filled by position, which makes the order of the fields part of their
 * meaning.
 */
#pragma once

// The storage's fixed log and error texts, named here once so that callers and tests can refer to them.

#include <string_view>

namespace kindrel::storage::postgresql {

// Logged with libpq's reason, the password redacted, when the connection string does not parse; no
// connection has been tried by then.
inline constexpr std::string_view kOpeningFailedLog = "opening connection to postgresql failed";
// Returned in that same case; the reason stays in the log.
inline constexpr std::string_view kOpeningFailed = "connection to postgresql failed";
// Logged for two failures alike: no first connection could be leased, or the empty query sent on
// it failed. The cause logged beside it tells them apart.
inline constexpr std::string_view kPingFailedLog = "ping to postgresql failed";
// Returned for both ping failures, so a caller cannot tell from it which of the two happened.
inline constexpr std::string_view kPingFailed = "connection to postgresql database failed";

// Texts shared by a create operation and its update counterpart, which differ only in the
// operation's name.
struct PassengerWriteTexts {
  // The tables below fill these fields by position and all share one type, so a field moved or
  // inserted here without the same change in both tables still compiles and pairs texts with the
  // wrong failures.
  std::string_view invalid_id;
  // One text for two conditions: it does not say which of the two values was empty.
  std::string_view empty_alias_or_operator;
  std::string_view encoding_preferences;
  // Besides the operation's name the verb differs here too: "inserting data into" for a create,
  // "updating data in" for an update.
  std::string_view write_failed;
};
inline constexpr PassengerWriteTexts kCreatePassengerTexts{
    "Postgresql Storage CreatePassenger invalid ID",
    "Postgresql Storage CreatePassenger empty alias or operator FQDN.",
    "Postgresql Storage CreatePassenger Error encoding Preferences to JSON",
    "Postgresql Storage CreatePassenger Error inserting data into the database",
};
inline constexpr PassengerWriteTexts kUpdatePassengerTexts{
    "Postgresql Storage UpdatePassenger invalid ID",
    "Postgresql Storage UpdatePassenger empty alias or operator FQDN.",
    "Postgresql Storage UpdatePassenger Error encoding Preferences to JSON",
    "Postgresql Storage UpdatePassenger Error updating data in the database",
};

// Filled by position like PassengerWriteTexts, but the order is not the same: the alias or
// operator text is second there and fifth here, after the three encoding texts. A field left out
// at the end of a table would become an empty view without an error from the compiler.
struct DriverWriteTexts {
  std::string_view invalid_id;
  std::string_view encoding_departure;
  std::string_view encoding_preferences;
  std::string_view encoding_car;
  std::string_view empty_alias_or_operator;
  std::string_view invalid_availabilities_type;
  std::string_view radius_undefined;
  // Regular and punctual availabilities have a text each, so a log line shows which of the two
  // conversions failed.
  std::string_view converting_regular;
  std::string_view converting_punctual;
  std::string_view write_failed;
};
inline constexpr DriverWriteTexts kCreateDriverTexts{
    "Postgresql Storage CreateDriver invalid ID",
    "Postgresql Storage CreateDriver Error encoding departure Feature to JSON",
    "Postgresql Storage CreateDriver Error encoding Preferences to JSON",
    "Postgresql Storage CreateDriver Error encoding Car to JSON",
    "Postgresql Storage CreateDriver empty alias or operator FQDN.",
    "Postgresql Storage CreateDriver invalid Availabilities Type",
    "Postgresql Storage CreateDriver Radius has to be defined",
    "Postgresql Storage CreateDriver error converting Regular availabilities",
    "Postgresql Storage CreateDriver error converting Punctual availabilities",
    "Postgresql Storage CreateDriver Error inserting data into the database",
};
// Must list its texts in the order of kCreateDriverTexts; the fourth, for example, is the Car text
// in both.
inline constexpr DriverWriteTexts kUpdateDriverTexts{
    "Postgresql Storage UpdateDriver invalid ID",
    "Postgresql Storage UpdateDriver Error encoding departure Feature to JSON",
    "Postgresql Storage UpdateDriver Error encoding Preferences to JSON",
    "Postgresql Storage UpdateDriver Error encoding Car to JSON",
    "Postgresql Storage UpdateDriver empty alias or operator FQDN.",
    "Postgresql Storage UpdateDriver invalid Availabilities Type",
    "Postgresql Storage UpdateDriver Radius has to be defined",
    "Postgresql Storage UpdateDriver error converting Regular availabilities",
    "Postgresql Storage UpdateDriver error converting Punctual availabilities",
    "Postgresql Storage UpdateDriver Error updating data in the database",
};

// A create whose ID is stored with another operator: nothing is written.
inline constexpr std::string_view kCreatePassengerIdTaken =
    "Postgresql Storage CreatePassenger ID already in use by another operator";
// The create_driver statement reports this case by its row count, not by an SQL error: if operator
// A has stored an ID and operator B creates the same one, the conflict's condition is false and
// zero rows are written.
inline constexpr std::string_view kCreateDriverIdTaken =
    "Postgresql Storage CreateDriver ID already in use by another operator";

// Reading has separate texts for a query that failed and for a stored column that does not decode:
// the first points at the database, the second at the data in the row.
inline constexpr std::string_view kGetPassengerQueryFailed =
    "Postgresql Storage GetPassenger Error querying data from the database";
inline constexpr std::string_view kGetPassengerPreferences =
    "Postgresql Storage GetPassenger Error decoding Preferences from JSON";

inline constexpr std::string_view kGetDriverQueryFailed =
    "Postgresql Storage GetDriver Error querying data from the database";
inline constexpr std::string_view kGetDriverPreferences =
    "Postgresql Storage GetDriver Error decoding Preferences from JSON";
// Each encoded column of a driver has its own decoding text, so that the log names the column at
// fault.
inline constexpr std::string_view kGetDriverCar = "Postgresql Storage GetDriver Error decoding Car from JSON";
inline constexpr std::string_view kGetDriverDeparture =
    "Postgresql Storage GetDriver Error decoding Driver departure route into GeoJSON";
inline constexpr std::string_view kGetDriverRegular =
    "Postgresql Storage GetDriver Error decoding Regular Availabilities from JSON";
inline constexpr std::string_view kGetDriverPunctual =
    "Postgresql Storage GetDriver Error decoding Punctual Availabilities from JSON";
inline constexpr std::string_view kGetDriverInvalidType = "Postgresql Storage GetDriver Invalid Availabilities Type";

inline constexpr std::string_view kCreateBookingInvalidDriver = "Postgresql Storage CreateBooking invalid Driver ID";
inline constexpr std::string_view kCreateBookingInvalidPassenger =
    "Postgresql Storage CreateBooking invalid Passenger ID";
inline constexpr std::string_view kCreateBookingInvalidBooking = "Postgresql Storage CreateBooking invalid Booking ID";
inline constexpr std::string_view kCreateBookingEmptyOperator = "Postgresql Storage CreateBooking empty operator";
inline constexpr std::string_view kCreateBookingDeparture =
    "Postgresql Storage CreateBooking Error encoding departure Feature to JSON";
// Says "converting" where the departure text says "encoding"; compare with the constants rather
// than with a shared phrase.
inline constexpr std::string_view kCreateBookingDestination =
    "Postgresql Storage CreateBooking Error converting destination Feature to JSON";
inline constexpr std::string_view kCreateBookingEmptyPickup =
    "Postgresql Storage CreateBooking empty UNIX pickup Date timestamp";
inline constexpr std::string_view kCreateBookingInsertFailed =
    "Postgresql Storage CreateBooking Error inserting data into the database";

inline constexpr std::string_view kGetBookingFailed = "Postgresql Storage GetBooking Error getting booking";
// Apart from the operation's name this is the wording of kGetDriverDeparture, so only the prefix
// tells the two apart in a log.
inline constexpr std::string_view kGetBookingDeparture =
    "Postgresql Storage GetBooking Error decoding Driver departure route into GeoJSON";
inline constexpr std::string_view kGetBookingDestination =
    "Postgresql Storage GetBooking Error decoding Driver destination route into GeoJSON";
inline constexpr std::string_view kGetBookingPassenger = "Postgresql Storage GetBooking Error getting passenger";
inline constexpr std::string_view kGetBookingDriver = "Postgresql Storage GetBooking Error getting driver";

inline constexpr std::string_view kUpdateStatusInvalidId = "Postgresql Storage UpdateBookingStatus invalid Booking ID";
inline constexpr std::string_view kUpdateStatusFailed =
    "Postgresql Storage UpdateBookingStatus Error updating booking status";

// Unlike the operation texts above, it carries no storage or operation prefix, so a log line with
// it does not show where it arose.
inline constexpr std::string_view kInvalidUserType = "invalid user type";

}  // namespace kindrel::storage::postgresql
