#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "internal/records.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::openapi {

// A person, driver or passenger, as an operator knows it.
struct User {
  std::string Id;
  std::string Operator;
  std::string Alias;
  std::string FirstName;
  std::string LastName;
  int32_t Grade = 0;
  std::string Picture;
  std::string Gender;
  bool VerifiedIdentity = false;
  friend bool operator==(const User&, const User&) = default;
};

// "id", "operator", "alias".
std::optional<RequiredError> AssertUserRequired(const User& user);
void WriteUser(json::Writer& w, const User& user);
// The domain user; the grade is widened to 64 bits.
internal::User UserRecord(const User& user);

}  // namespace kindrel::openapi

namespace kindrel::json {
template <>
struct Fields<openapi::User> {
  static const Table<openapi::User>& table();
};
}  // namespace kindrel::json
