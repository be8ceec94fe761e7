#pragma once

#include <string>

#include "storage/postgresql/postgresql.hpp"

namespace kindrel::storage::postgresql {

// Every statement text, formed once from the configured table names. Values only ever travel as
// parameters; the one other word put into a statement is the listing's column prefix, which is
// one of two fixed words.
struct PostgresqlStorage::Statements {
  explicit Statements(const std::map<std::string, std::string>& tables);

  std::string create_passenger;
  std::string update_passenger;
  std::string get_passenger;
  std::string passengers_among;  // the passengers whose IDs are in the array $1
  std::string create_driver;
  std::string update_driver;
  std::string get_driver;
  std::string drivers_among;  // the drivers whose IDs are in the array $1
  std::string lock_passenger;
  std::string lock_driver;
  std::string all_drivers;
  std::string drivers_by_ids;
  // How many drivers the operator $1 has, and whether the driver $2 is one of them.
  std::string operator_drivers;
  std::string create_booking;
  std::string booking_taken;  // a row when the booking ID $1 is stored
  std::string get_booking;
  // The booking with its passenger's and its driver's columns, each set led by whether it was found.
  std::string get_booking_with_users;
  std::string update_booking_status;
  // The same, only while the booking's status is still $3.
  std::string update_booking_status_from;
  std::string driver_bookings;
  std::string passenger_bookings;
  // The same, up to one row more than a large listing has: a listing that is not large whole.
  std::string first_driver_bookings;
  std::string first_passenger_bookings;
  // The four listings above, of only the bookings that the operator $3 may see: those it made, and
  // those whose passenger or driver it published.
  std::string driver_bookings_seen;
  std::string passenger_bookings_seen;
  std::string first_driver_bookings_seen;
  std::string first_passenger_bookings_seen;
  // How many rows each of the four first-rows listings has, reading none of them.
  std::string count_first_driver_bookings;
  std::string count_first_passenger_bookings;
  std::string count_first_driver_bookings_seen;
  std::string count_first_passenger_bookings_seen;
};

}  // namespace kindrel::storage::postgresql
