#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/feature.hpp"

namespace kindrel::internal {

// Record fields carry the service's own names. A field that shares its type's name is declared with
// the qualified type; Passenger and Driver call their person `User` (a member may not share its
// record's name).

using AvailabilitiesType = std::string;  // "REGULAR" or "PUNCTUAL"
using BookingStatus = std::string;

inline constexpr std::string_view kRegular = "REGULAR";
inline constexpr std::string_view kPunctual = "PUNCTUAL";
inline constexpr std::string_view kInternalGrpcOperator = "internal-grpc";

struct User {
  std::string ID;
  std::string Operator;
  std::string Alias;
  std::string FirstName;
  std::string LastName;
  int64_t Grade = 0;
  std::string Picture;
  std::string Gender;  // carried in memory and on the wire, never stored
  bool VerifiedIdentity = false;
  friend bool operator==(const User&, const User&) = default;
};

struct Preferences {
  bool Smoking = false;
  bool Animals = false;
  bool Music = false;
  bool Is_talker = false;
  int64_t Luggage_size = 0;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

struct Car {
  std::string Model;
  std::string Brand;
  friend bool operator==(const Car&, const Car&) = default;
};

struct Passenger {
  internal::User User;
  internal::Preferences Preferences;
};

struct RegularAvailabilities {
  std::string DayOfWeek;
  std::string StartTime;
  std::string EndTime;
  friend bool operator==(const RegularAvailabilities&, const RegularAvailabilities&) = default;
};

struct PunctualAvailabilities {
  int64_t Date = 0;
  std::string StartTime;
  std::string EndTime;
  friend bool operator==(const PunctualAvailabilities&, const PunctualAvailabilities&) = default;
};

struct Driver {
  FeaturePtr Driver_departure_address;
  int32_t Radius = 0;
  internal::User User;
  internal::Preferences Preferences;
  internal::AvailabilitiesType AvailabilitiesType;
  std::vector<internal::RegularAvailabilities> RegularAvailabilities;
  std::vector<internal::PunctualAvailabilities> PunctualAvailabilities;
  internal::Car Car;
};

struct BookingRequest {
  std::string ID;
  std::string Passenger_id;
  std::string Driver_id;
  BookingStatus Status;
  std::map<std::string, boost::json::value> Details;  // never filled, never stored
  std::string Operator;
  FeaturePtr Departure_address;
  FeaturePtr Destination_address;
  int64_t Pickup_date = 0;
  int64_t Duration = 0;
  double Distance = 0;
};

struct Booking {
  std::string ID;
  std::string Operator;  // the operator that created it
  User Passenger;
  User Driver;
  FeaturePtr PassengerPickupAddress;
  FeaturePtr PassengerDropAddress;
  BookingStatus Status;
  std::map<std::string, boost::json::value> Details;  // never filled
  int64_t Pickup_date = 0;
  int64_t Duration = 0;
  double Distance = 0;
};

}  // namespace kindrel::internal
