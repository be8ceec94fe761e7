#pragma once

#include <string>
#include <string_view>

#include "internal/records.hpp"

namespace kindrel::handler {

// Who a request comes from, and what it may touch. Outside operators come through the REST door and
// reach only what is theirs; the operator's own applications come through gRPC, see every booking,
// and publish their drivers and passengers as "internal-grpc".
class Caller {
 public:
  // The operator's own door.
  static Caller Internal() { return Caller(std::string(internal::kInternalGrpcOperator), true); }
  // An outside operator, by the name its key belongs to.
  static Caller Operator(std::string name) { return Caller(std::move(name), false); }

  // The operator written on the records this caller publishes.
  const std::string& Name() const { return name_; }
  bool SeesEverything() const { return sees_everything_; }

  bool Owns(const internal::User& user) const { return user.Operator == name_; }
  // The booking's own operator and the operators of its passenger and driver see it, and only they
  // may change it.
  bool MaySee(const internal::Booking& booking) const {
    return sees_everything_ || booking.Operator == name_ || Owns(booking.Passenger) || Owns(booking.Driver);
  }
  // A booking is made by the operator of its passenger or of its driver.
  bool MayBook(const internal::User& passenger, const internal::User& driver) const {
    return sees_everything_ || Owns(passenger) || Owns(driver);
  }

 private:
  Caller(std::string name, bool sees_everything) : name_(std::move(name)), sees_everything_(sees_everything) {}
  std::string name_;
  bool sees_everything_;
};

}  // namespace kindrel::handler
