/*
 * Ties the API user to its JSON form and to the domain record. The table names the members for
 * reading and WriteUser names them for writing, so a renamed or added member must be changed in
 * both.
 */
#include "interoperability/kindrel-api/server/openapi/model_user.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::json {
const Table<openapi::User>& Fields<openapi::User>::table() {
  using openapi::User;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Table<User> table{
      Member("id", &User::Id),
      Member("operator", &User::Operator),
      Member("alias", &User::Alias),
      Member("firstName", &User::FirstName),
      Member("lastName", &User::LastName),
      Member("grade", &User::Grade),
      Member("picture", &User::Picture),
      Member("gender", &User::Gender),
      Member("verifiedIdentity", &User::VerifiedIdentity),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

// Reports only the first member missing, in this order: a user with just an id gives "operator",
// even if the alias is missing too.
std::optional<RequiredError> AssertUserRequired(const User& user) {
  if (IsZeroValue(user.Id)) return RequiredError{"id"};
  if (IsZeroValue(user.Operator)) return RequiredError{"operator"};
  if (IsZeroValue(user.Alias)) return RequiredError{"alias"};
  return std::nullopt;
}

void WriteUser(json::Writer& w, const User& user) {
  w.BeginObject();
  w.Key("id").String(user.Id);
  w.Key("operator").String(user.Operator);
  w.Key("alias").String(user.Alias);
  w.StringIfNotEmpty("firstName", user.FirstName);
  w.StringIfNotEmpty("lastName", user.LastName);
  w.IntIfNotZero("grade", user.Grade);
  w.StringIfNotEmpty("picture", user.Picture);
  w.StringIfNotEmpty("gender", user.Gender);
  w.BoolIfTrue("verifiedIdentity", user.VerifiedIdentity);
  w.EndObject();
}

// The values are matched by position, so this order must follow the record's members. The texts
// are copied and the caller's user is left unchanged.
internal::User UserRecord(const User& u) {
  return internal::User{u.Id,    u.Operator, u.Alias,  u.FirstName,       u.LastName,
                        u.Grade, u.Picture,  u.Gender, u.VerifiedIdentity};
}

}  // namespace kindrel::openapi
