// The REST plumbing without sockets: duration form, zero values, numeric parameters, paths and
// queries, response and error writing, the operator check, strict decoding and required members.

#include <cctype>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"
#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/helpers.hpp"
#include "interoperability/kindrel-api/server/openapi/logger.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking.hpp"
#include "interoperability/kindrel-api/server/openapi/model_booking_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_availabilities_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_driver_journey.hpp"
#include "interoperability/kindrel-api/server/openapi/model_passenger_trip_request.hpp"
#include "interoperability/kindrel-api/server/openapi/model_post_connections_request.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

namespace kindrel::openapi {
namespace {

using namespace std::chrono_literals;

// Calls the server's helpers directly, from parsing a parameter to writing a response, and
// compares exact values and texts; requests and responses are plain objects in memory. Written()
// runs a body writer through EncodeJSONResponse and returns the text with its closing newline,
// which the model tests compare. WithAuth() builds the requests for the operator check.
// FirstMissing() decodes a body strictly and then runs a required-members check on the result, in
// that order, because the check works on the decoded object.
std::string Written(const BodyWriter& body) {
  ResponseWriter w;
  EXPECT_TRUE(EncodeJSONResponse(body, 200, w).has_value());
  return w.body;
}

TEST(DurationForm, MatchesTheShortForm) {
  // Below one second the largest fitting unit is used, with a fraction: 812400ns is 812.4
  // microseconds. From one second on the form is hours, minutes and seconds, and once a larger
  // unit appears the smaller ones follow even when zero, as in 1m0s and 2h0m0s. Zeros at the end
  // of a fraction are dropped. 3723s + 1ns splits into 3600 + 120 + 3 and gives 1h2m3.000000001s.
  // The bytes C2 B5 are the micro sign in UTF-8.
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\xC2\xB5s"},
      {812400ns, "812.4\xC2\xB5s"},
      {1100ns, "1.1\xC2\xB5s"},
      {3200us, "3.2ms"},
      {3ms, "3ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {62500ms, "1m2.5s"},
      {60s, "1m0s"},
      {2h, "2h0m0s"},
      {3723s + 1ns, "1h2m3.000000001s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(ZeroValue, FollowsEachType) {
  EXPECT_TRUE(IsZeroValue(std::string()));
  EXPECT_FALSE(IsZeroValue(std::string(" ")));
  EXPECT_TRUE(IsZeroValue(0));
  EXPECT_TRUE(IsZeroValue(0.0));
  // Negative zero compares equal to zero, so it counts as missing too. There is no tolerance:
  // 1e-300 on the next line is a value.
  EXPECT_TRUE(IsZeroValue(-0.0));
  EXPECT_FALSE(IsZeroValue(1e-300));
  EXPECT_TRUE(IsZeroValue(false));
  EXPECT_FALSE(IsZeroValue(true));
  // An optional list is zero only when it is absent. An empty list inside it is a value, and this
  // is what lets a request send [] where null is refused.
  EXPECT_TRUE(IsZeroValue(std::optional<std::vector<RegularAvailabilitySlot>>()));
  EXPECT_FALSE(
      IsZeroValue(std::optional<std::vector<RegularAvailabilitySlot>>(std::vector<RegularAvailabilitySlot>{})));
  EXPECT_TRUE(IsZeroValue(User{}));
  // A struct is zero only while all its members are, so a single grade or a single true flag is
  // enough to make the user count as given.
  User graded;
  graded.Grade = 1;
  EXPECT_FALSE(IsZeroValue(graded));
  User verified;
  verified.VerifiedIdentity = true;
  EXPECT_FALSE(IsZeroValue(verified));
}

TEST(NumericParameters, Float32) {
  // Empty text is accepted as 0. Too large and too small are treated differently: 3.5e38 is above
  // the largest float and is refused, while 1e-50 is below the smallest one, rounds to 0 and is
  // accepted. Spaces, a decimal comma, NaN, inf and hexadecimal are refused, although C's strtof
  // reads the last three and skips leading spaces.
  struct Case {
    const char* text;
    bool ok;
    float want;
  } cases[] = {
      {"", true, 0.0f},
      {"45.19", true, 45.19f},
      {"+1.5", true, 1.5f},
      {"-0.25", true, -0.25f},
      {".5", true, 0.5f},
      {"5.", true, 5.0f},
      {"1e3", true, 1000.0f},
      {"45.1234567890123", true, 45.1234567890123f},
      {"3.4028235e38", true, std::numeric_limits<float>::max()},
      {"1e-50", true, 0.0f},
      {"3.5e38", false, 0},
      {"abc", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1,5", false, 0},
      {"NaN", false, 0},
      {"inf", false, 0},
      {"0x10", false, 0},
      {"1e", false, 0},
  };
  for (const auto& c : cases) {
    auto got = parseFloat32(c.text);
    // An assertion and not an expectation, because the value is read below and there is none to
    // read if parsing failed unexpectedly.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      // Exact comparison is right here: both sides are the float nearest to the same decimal text.
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(NumericParameters, Int32) {
  // The range is that of 32 bits, with -2147483648 accepted and 2147483648 not. The 23-digit
  // number would overflow 64 bits as well and must be refused, not wrapped. A sign needs a digit
  // after it, and a form such as 1e3 is refused although it stands for a whole number.
  struct Case {
    const char* text;
    bool ok;
    int32_t want;
  } cases[] = {
      {"", true, 0},
      {"1704101400", true, 1704101400},
      {"+7", true, 7},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"2147483647", true, std::numeric_limits<int32_t>::max()},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 12", false, 0},
  };
  for (const auto& c : cases) {
    auto got = parseInt32(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  // The message quotes the text and tells a number that is too large from something that is no
  // number. Both halves are compared word for word.
  EXPECT_EQ(parseInt32("2147483648").error().message(), R"(parsing "2147483648": value out of range)");
  EXPECT_EQ(parseInt32("x").error().message(), R"(parsing "x": invalid syntax)");
}

TEST(NumericParameters, RequireAndConstraints) {
  // WithRequire wraps a parser so that empty text fails. parseInt32 on its own would return 0 for
  // it, and a missing parameter could not be told from a zero.
  auto required = WithRequire<int32_t>(parseInt32);
  EXPECT_EQ(parseNumericParameter<int32_t>("", required).error().message(), kRequiredParameterMissing);
  EXPECT_EQ(*parseNumericParameter<int32_t>("12", required), 12);
  EXPECT_FALSE(parseNumericParameter<int32_t>("1.5", required).has_value());

  // Constraints see the parsed value, not the text. 5 meets both; -5 parses and fails this one; 50
  // passes this one and fails the next. The message of the constraint that failed comes back
  // unchanged.
  Constraint<int32_t> positive = [](const int32_t& v) -> Result<void> {
    if (v <= 0) return Fail(Error::InvalidArgument("must be positive"));
    return {};
  };
  Constraint<int32_t> small = [](const int32_t& v) -> Result<void> {
    if (v > 10) return Fail(Error::InvalidArgument("must be small"));
    return {};
  };
  EXPECT_EQ(*parseNumericParameter<int32_t>("5", required, positive, small), 5);
  EXPECT_EQ(parseNumericParameter<int32_t>("-5", required, positive, small).error().message(), "must be positive");
  EXPECT_EQ(parseNumericParameter<int32_t>("50", required, positive, small).error().message(), "must be small");
  // an empty text with no requirement parses as zero and still meets the constraints
  EXPECT_EQ(parseNumericParameter<int32_t>("", ParseFunc<int32_t>(parseInt32), positive).error().message(),
            "must be positive");
}

TEST(Responses, JsonWithNewlineAndHtmlEscapes) {
  ResponseWriter w;
  ASSERT_TRUE(EncodeJSONResponse(TextBody("a<b>&c"), std::nullopt, w).has_value());
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "\"a\\u003cb\\u003e\\u0026c\"\n");
  ASSERT_EQ(w.headers.size(), 1u);
  EXPECT_EQ(w.headers[0].second, kJsonContentType);

  ResponseWriter empty;
  // An empty body writer gives an empty body, with neither null nor a newline, but the content
  // type is set all the same.
  ASSERT_TRUE(EncodeJSONResponse({}, 500, empty).has_value());
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.headers[0].second, kJsonContentType);

  ResponseWriter nan;
  // JSON has no form for NaN, so encoding fails. The error is returned and no partial text is left
  // in the body.
  auto bad = EncodeJSONResponse([](json::Writer& jw) { jw.Double(std::nan("")); }, 200, nan);
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(nan.body, "");
}

TEST(Errors, DefaultErrorHandlerStatuses) {
  Request r;
  // Its body must not appear in any answer. For a plain error only the status 501 is taken from
  // the result, and the text comes from the error.
  ImplResponse with_body = Response(501, TextBody("not this"));
  struct Case {
    // The kind of error picks the status: 400 for a parsing error and 422 for a required member,
    // both with no result at all, so the null pointer must not be read for them. A plain error
    // takes the status of the result passed with it.
    HandlerError error;
    const ImplResponse* result;
    int status;
    std::string body;
  } cases[] = {
      {ParsingError{Error::Internal("EOF")}, nullptr, 400, "\"EOF\"\n"},
      {RequiredError{"latitude"}, nullptr, 422, "\"required field 'latitude' is zero value.\"\n"},
      {Error::Internal("PostConnections method not implemented"), &with_body, 501,
       "\"PostConnections method not implemented\"\n"},
  };
  for (const auto& c : cases) {
    ResponseWriter w;
    DefaultErrorHandler(w, r, c.error, c.result);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
  }
}

// The marker text leaves the header out altogether, which is a different case from an empty
// header. The query is moved into the request, so the URI has to be built afterwards and from
// r.raw_query; the parameter can no longer be relied on by then.
Request WithAuth(std::string header, std::string body = "", std::string query = "") {
  Request r;
  r.method = "POST";
  if (header != "<none>") r.headers.emplace_back("authorization", std::move(header));
  r.body = std::move(body);
  r.raw_query = std::move(query);
  r.request_uri = "/x?" + r.raw_query;
  return r;
}

TEST(OperatorCheck, Cases) {
  const AuthorizedOperators table{{"Key$1./A", "op.example.org"}, {"Other/Key", "other.example.org"}};
  // The cases fix the order in which the operator is looked for: a text "operator" in the body,
  // then the one in "user", then the first value in the query. A body that is not a JSON object is
  // passed over. An empty text in the body counts as found, so the query does not rescue it. The
  // scheme, the key and the operator must match exactly, with one space between scheme and key.
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    std::string query;
    bool accepted;
  } cases[] = {
      {"query operator", "Bearer Key$1./A", "", "operator=op.example.org", true},
      {"first query value", "Bearer Key$1./A", "", "operator=op.example.org&operator=x", true},
      {"second query value ignored", "Bearer Key$1./A", "", "operator=x&operator=op.example.org", false},
      {"body operator", "Bearer Key$1./A", R"({"operator":"op.example.org"})", "", true},
      {"user operator", "Bearer Key$1./A", R"({"user":{"operator":"op.example.org"}})", "", true},
      {"number operator falls to user", "Bearer Key$1./A", R"({"operator":7,"user":{"operator":"op.example.org"}})", "",
       true},
      {"body over query", "Bearer Key$1./A", R"({"operator":"other.example.org"})", "operator=op.example.org", false},
      {"empty body operator", "Bearer Key$1./A", R"({"operator":""})", "operator=op.example.org", false},
      {"body not an object", "Bearer Key$1./A", "[1]", "operator=op.example.org", true},
      {"body not json", "Bearer Key$1./A", "{nope", "operator=op.example.org", true},
      {"no header", "<none>", "", "operator=op.example.org", false},
      {"empty header", "", "", "operator=op.example.org", false},
      {"lower-case scheme", "bearer Key$1./A", "", "operator=op.example.org", false},
      {"two spaces", "Bearer  Key$1./A", "", "operator=op.example.org", false},
      {"trailing space", "Bearer Key$1./A ", "", "operator=op.example.org", false},
      {"no key", "Bearer", "", "operator=op.example.org", false},
      {"wrong key", "Bearer Nope", "", "operator=op.example.org", false},
      {"key of another operator", "Bearer Other/Key", "", "operator=op.example.org", false},
      {"key differing in case", "Bearer key$1./a", "", "operator=op.example.org", false},
      {"operator differing in case", "Bearer Key$1./A", "", "operator=Op.example.org", false},
      {"no operator", "Bearer Key$1./A", "", "", false},
  };
  for (const auto& c : cases) {
    Request r = WithAuth(c.header, c.body, c.query);
    EXPECT_EQ(CheckOperatorAuthorization(r, table), c.accepted) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name << ": the body stays whole for the decoder";
  }
  Request r = WithAuth("Bearer Key$1./A", "", "operator=op.example.org");
  // The same request that the table accepts is refused when the table has no entries.
  EXPECT_FALSE(CheckOperatorAuthorization(r, AuthorizedOperators{}));
}

// Digests produced outside the program: printf '%s' KEY | openssl dgst -sha256 -r
constexpr const char* kDigestOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Belongs to the key "Key$1./Hashed" presented below. The two have to be changed together.
constexpr const char* kDigestOfHashedKey = "6b3797d9e5f4aef7f001914130210571fa9cee7c139901e0717dec705f7191b1";

TEST(OperatorTable, PlainAndHashedKeys) {
  const std::string hashed = std::string("sha256:") + kDigestOfHashedKey;
  std::string upper_hex = std::string("sha256:") + kDigestOfAbc;
  // Starts at 7, the length of "sha256:", so the prefix stays in lower case and only the digest is
  // changed. Digits are left alone by toupper.
  for (size_t i = 7; i < upper_hex.size(); ++i) upper_hex[i] = static_cast<char>(std::toupper(upper_hex[i]));
  // The last two entries are malformed in different ways. One digest has lost its first digit and
  // is 63 long; the other has the full 64 characters but ends in g, which is no hexadecimal digit.
  const AuthorizedOperators table{{"Plain$Key./1", "plain.example.org"},
                                  {hashed, "hashed.example.org"},
                                  {upper_hex, "upper.example.org"},
                                  {"sha256:" + std::string(kDigestOfAbc).substr(1), "short.example.org"},
                                  {"sha256:" + std::string(63, 'a') + "g", "nothex.example.org"}};
  // A hashed entry is met only by the key behind it: neither its full text nor the bare digest
  // passes. A malformed entry is not taken for a plain key either, so presenting its exact text
  // finds nobody.
  struct Case {
    const char* name;
    std::string presented;
    const char* owner;  // null: refused
  } cases[] = {
      {"plain key", "Plain$Key./1", "plain.example.org"},
      {"plain key in another case", "plain$key./1", nullptr},
      {"hashed key", "Key$1./Hashed", "hashed.example.org"},
      {"hashed key, one letter off", "Key$1./HasheD", nullptr},
      {"the digest itself", hashed, nullptr},
      {"the digest without its prefix", kDigestOfHashedKey, nullptr},
      {"digest written in capitals", "abc", "upper.example.org"},
      {"empty key", "", nullptr},
      {"a malformed entry's text", "sha256:" + std::string(63, 'a') + "g", nullptr},
  };
  for (const auto& c : cases) {
    const std::string* owner = table.OwnerOf(c.presented);
    if (c.owner == nullptr) {
      EXPECT_EQ(owner, nullptr) << c.name;
    } else {
      // Stops the test here if no owner was found, since the next line reads through the pointer.
      ASSERT_NE(owner, nullptr) << c.name;
      EXPECT_EQ(*owner, c.owner) << c.name;
    }
  }
  // Reports the operators of the two malformed entries, in the order of the table, and not the
  // text of the entries. The digest in capitals is not among them.
  EXPECT_EQ(table.Malformed(), (std::vector<std::string>{"short.example.org", "nothex.example.org"}));

  Request r = WithAuth("Bearer Key$1./Hashed", "", "operator=hashed.example.org");
  EXPECT_TRUE(CheckOperatorAuthorization(r, table));
  Request other = WithAuth("Bearer Key$1./Hashed", "", "operator=plain.example.org");
  EXPECT_FALSE(CheckOperatorAuthorization(other, table)) << "a hashed key still belongs to its own operator";
}

TEST(OperatorTable, Sha256OfKnownText) {
  auto digest = Sha256("abc");
  std::string hex;
  for (unsigned char b : digest) {
    // The high half of the byte comes first: 0xba gives 'b' (11) and then 'a' (10). Taking the
    // byte as unsigned keeps the shifted value within 0 to 15, which the index into the digits
    // needs.
    hex.push_back("0123456789abcdef"[b >> 4]);
    hex.push_back("0123456789abcdef"[b & 15]);
  }
  EXPECT_EQ(hex, kDigestOfAbc);
}

TEST(StrictDecoding, RequestBodies) {
  using Regular = DriverRegularAvailabilitiesRequest;
  // A body with nested objects and a list. Decoding ends with the first JSON value, so the word
  // after the closing brace is no error, and "ID" in capitals fills Id.
  auto ok = json::DecodeStrict<Regular>(
      R"({"address":"a","latitude":45.19,"longitude":5.72,"radius":3,"availabilities":[{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}],)"
      R"("user":{"ID":"u","operator":"o","alias":"x","grade":2},"preferences":{"isTalker":true,"luggageSize":2},"car":{"brand":"b"}} trailing)");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->User.Id, "u");
  EXPECT_EQ(ok->Latitude, 45.19);
  ASSERT_TRUE(ok->Availabilities.has_value());
  EXPECT_EQ(ok->Availabilities->at(0).DayOfWeek, "MON");
  EXPECT_TRUE(ok->Preferences.IsTalker);
  EXPECT_EQ(ok->Car.Brand, "b");

  // Unknown members are refused in the body and inside the user, the car and a slot. A radius of
  // 1.5 is no integer, and 4294967296 is 2 to the 32nd, one more than 32 bits can hold. The last
  // three are no object at all: empty text, an array and an object that is never closed.
  const char* refused[] = {
      R"({"comment":"x"})",
      R"({"user":{"id":"u","nick":"x"}})",
      R"({"car":{"color":"red"}})",
      R"({"availabilities":[{"dayOfWeek":"MON","extra":1}]})",
      R"({"radius":1.5})",
      R"({"radius":4294967296})",
      R"({"latitude":"45"})",
      R"({"user":"u"})",
      R"({"address":{}})",
      "",
      "[]",
      "{",
  };
  for (const char* body : refused) EXPECT_FALSE(json::DecodeStrict<Regular>(body).has_value()) << body;

  // A null member decodes without error and leaves the list absent, as if it had not been sent.
  // Refusing it is left to the required members.
  auto nulls = json::DecodeStrict<Regular>(R"({"availabilities":null,"user":null,"radius":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->Availabilities.has_value());

  // The decoder judges the type only: 1.5 is refused for an integer, while 0 passes here and is
  // reported later by the required-members check.
  EXPECT_FALSE(json::DecodeStrict<BookingRequest>(R"({"pickup_date":1.5})").has_value());
  EXPECT_TRUE(json::DecodeStrict<BookingRequest>(R"({"pickup_date":0})").has_value());
  // Strictness reaches into the nested user of this request as well.
  EXPECT_FALSE(json::DecodeStrict<PostConnectionsRequest>(R"({"from":{"id":"a","x":1}})").has_value());
}

// T is deduced from the check passed in, so callers need not name the request type. The result is
// the name of the first zero member, or empty text when the check passes. A body that does not
// decode fails the test and returns a text that matches no member; the early return stands in for
// an assertion, which gtest allows only in functions returning void.
template <class T>
std::string FirstMissing(std::optional<RequiredError> (*check)(const T&), const std::string& body) {
  auto decoded = json::DecodeStrict<T>(body);
  EXPECT_TRUE(decoded.has_value()) << body;
  if (!decoded) return "<undecodable>";
  auto failed = check(*decoded);
  return failed ? failed->Field : "";
}

TEST(RequiredFields, NamesTheFirstZeroMember) {
  const std::string user = R"("user":{"id":"u","operator":"o","alias":"a"})";
  const std::string slot = R"({"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"})";
  // Adds the outer braces, so each case is written as a plain list of members.
  auto regular = [&](const std::string& members) {
    return FirstMissing(AssertDriverRegularAvailabilitiesRequestRequired, "{" + members + "}");
  };
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[)" + slot + "]," + user),
            "");
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[],)" + user), "");
  EXPECT_EQ(regular(R"("address":"a","latitude":0,"longitude":1,"radius":1,"availabilities":[],)" + user), "latitude");
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":0,"availabilities":[],)" + user), "radius");
  // A list left out and a list set to null give the same answer, while the empty list in the cases
  // above passes.
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":1,)" + user), "availabilities");
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":null,)" + user),
            "availabilities");
  // A user with nothing in it is reported as a whole. In the next case two of its members are set,
  // so the user counts as present and the report names the missing id inside it.
  EXPECT_EQ(regular(R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[],"user":{}})"), "user");
  EXPECT_EQ(
      regular(
          R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[],"user":{"operator":"o","alias":"a"})"),
      "id");
  // Two things are missing here, the slot's startTime and the whole user, and "user" wins: the
  // request's own members are checked before anything nested. With the alias set, as in the case
  // after it, the user is no longer zero and the slot is reached.
  EXPECT_EQ(
      regular(
          R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[{"dayOfWeek":"MON","endTime":"x"}],"user":{})"),
      "user");
  // slots are checked before the user
  EXPECT_EQ(
      regular(
          R"("address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[{"dayOfWeek":"MON","endTime":"x"}],"user":{"alias":"a"})"),
      "startTime");

  // A slot's date of 0 counts as missing, just as a latitude of 0 does.
  EXPECT_EQ(
      FirstMissing(
          AssertDriverPunctualAvailabilitiesRequestRequired,
          R"({"address":"a","latitude":1,"longitude":1,"radius":1,"availabilities":[{"date":0,"startTime":"s","endTime":"e"}],)" +
              user + "}"),
      "date");
  EXPECT_EQ(FirstMissing(AssertPassengerTripRequestRequired, "{}"), "user");
  EXPECT_EQ(FirstMissing(AssertPassengerTripRequestRequired, R"({"user":{"id":"u","operator":"o"}})"), "alias");
  EXPECT_EQ(FirstMissing(AssertBookingRequestRequired, "{}"), "id");
  // Every other member has a value, so the zero pickup_date is the one left to report.
  EXPECT_EQ(
      FirstMissing(
          AssertBookingRequestRequired,
          R"({"id":"i","passengerId":"p","driverId":"d","status":"s","operator":"o","departure_address_lat":1,"departure_address_long":1,"destination_address_lat":1,"destination_address_long":1,"departure_address":"a","destination_address":"b","pickup_date":0})"),
      "pickup_date");
  // The "from" user is complete and "to" has only its id. The report names the member without its
  // path, so "operator" alone does not say which of the two users lacks it.
  EXPECT_EQ(
      FirstMissing(
          AssertPostConnectionsRequestRequired,
          R"({"from":{"id":"a","operator":"o","alias":"x"},"to":{"id":"b"},"message":"m","recipientCarpoolerType":"DRIVER"})"),
      "operator");
  EXPECT_EQ(RequiredError{"id"}.message(), "required field 'id' is zero value.");
}

TEST(ResponseModels, BookingAndJourneyMembers) {
  Booking b;
  b.Id = "b1";
  b.Driver = User{"d", "op", "al", "", "", 0, "", "", false};
  b.Passenger = User{"p", "op", "pa", "Ada", "", 3, "", "", true};
  b.PassengerPickupLat = 45.75;
  // Chosen because the sum is not 0.3 as a double. The writer has to give the 17 digits that read
  // back to the same value.
  b.PassengerDropLng = 0.1 + 0.2;
  b.Status = "CONFIRMED";
  b.Price = FreePrice();
  // Zero numbers of the booking itself are written, such as the pickup date and the drop latitude.
  // Inside a user the empty names, a zero grade and a false flag are left out: the driver shows
  // only id, operator and alias. An empty car still appears as {}.
  EXPECT_EQ(
      Written([&](json::Writer& w) { WriteBooking(w, b); }),
      R"({"id":"b1","driver":{"id":"d","operator":"op","alias":"al"},)"
      R"("passenger":{"id":"p","operator":"op","alias":"pa","firstName":"Ada","grade":3,"verifiedIdentity":true},)"
      R"("passengerPickupDate":0,"passengerPickupLat":45.75,"passengerPickupLng":0,"passengerDropLat":0,)"
      R"("passengerDropLng":0.30000000000000004,"status":"CONFIRMED","price":{"type":"FREE"},"car":{}})"
      "\n");

  internal::Driver d;
  d.User.ID = "d";
  // Only the low 32 bits are kept, so 2 to the 32nd plus 5 comes out as grade 5.
  d.User.Grade = (int64_t{1} << 32) + 5;
  d.AvailabilitiesType = "REGULAR";
  d.RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  // Set although the type is REGULAR, to show that the type picks the list that is written and
  // these slots stay out of the answer.
  d.PunctualAvailabilities = {{1, "x", "y"}};
  d.Driver_departure_address = internal::NewPoint(1, 2, "Gare");
  EXPECT_EQ(Written([&](json::Writer& w) { WriteDriverJourney(w, DriverJourneyFromRecord(d, 1704101400)); }),
            R"({"user":{"id":"d","operator":"","alias":"","grade":5},"car":{},)"
            R"("regular_availabilities":[{"dayOfWeek":"MON","startTime":"9:00 AM","endTime":"10:00 AM"}],)"
            R"("driver_departure_Date":1704101400,"driver_departure_Address":"Gare","price":{"type":"FREE"}})"
            "\n");
  // The type is compared exactly: in lower case it matches neither kind and no list is written,
  // although both are filled. The null address must not be read through; its member is left out.
  d.AvailabilitiesType = "regular";
  d.Driver_departure_address = nullptr;
  EXPECT_EQ(
      Written([&](json::Writer& w) { WriteDriverJourney(w, DriverJourneyFromRecord(d, 7)); }),
      R"({"user":{"id":"d","operator":"","alias":"","grade":5},"car":{},"driver_departure_Date":7,"price":{"type":"FREE"}})"
      "\n");
  // 2147483648 has only bit 31 set, which is the sign bit of a 32-bit integer, so it becomes
  // -2147483648.
  EXPECT_EQ(Low32(int64_t{0x80000000}), std::numeric_limits<int32_t>::min());
}

// A search answer is written straight from the drivers, in the very text of their journey models: a
// table of records with what each member may hold, and a driver listed twice in a row.
TEST(ResponseModels, JourneysWrittenFromTheRecordsAsTheirModelsAre) {
  std::vector<internal::Driver> table(6);
  // Holds <, > and & in text members, and the address below adds quotes, a two-byte letter and a
  // control character, so both ways of writing must escape alike.
  table[0].User = {"d0", "op", "alias", "Ada", "L<ovelace>", 3, "https://p.example/a&b", "F", true};
  table[0].Car = {"Zoe", "Renault"};
  table[0].AvailabilitiesType = "REGULAR";
  table[0].RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}, {"tue", "1:00 PM", "2:00 PM"}};
  table[0].Driver_departure_address = internal::NewPoint(45.1, 5.7, "1 \"rue\" \xc3\xa9\x01");
  // The low 32 bits of this negative grade are all zero, so it has to be treated like the grade of
  // the last driver in the table.
  table[1].User = {"d1", "", "", "", "", -(int64_t{1} << 32), "", "", false};
  table[1].AvailabilitiesType = "PUNCTUAL";
  // The second date does not fit in 32 bits, so a difference in how the two ways handle such a
  // date would show. The regular slots set on the next line do not belong to this type.
  table[1].PunctualAvailabilities = {{1704067200, "9:00 AM", "9:30 AM"}, {(int64_t{1} << 32) + 7, "x", "y"}};
  table[1].RegularAvailabilities = {{"MON", "a", "b"}};
  // A point that exists but has no properties, and so no name to use as the address. This differs
  // from a driver with no point at all.
  table[1].Driver_departure_address = internal::NewPointWithoutProperties(1, 2);
  // The byte FF cannot occur in UTF-8. The test does not say what it turns into, only that both
  // ways must write the same.
  table[2].User.ID = "\xff bad utf-8";
  table[2].Car.Brand = "only a brand";
  table[2].AvailabilitiesType = "REGULAR";  // with no slot: no list
  table[3].AvailabilitiesType = "PUNCTUAL";
  table[3].RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};  // not of its type: left out
  // Neither of the two known types, so a filled list must not be written by either way.
  table[4].AvailabilitiesType = "weekly";
  table[4].RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  table[5].User.Grade = int64_t{1} << 32;  // nothing of its low 32 bits: left out
  table[5].Driver_departure_address = internal::NewPoint(0, 0, "");
  // The negative and the zero date are there so that the two ways must also agree on the sign and
  // on whether a zero is written.
  for (int64_t date : {int64_t{1704101400}, int64_t{-1}, int64_t{0}}) {
    std::vector<std::shared_ptr<const internal::Driver>> shared;
    std::string models = "[";
    for (const auto& driver : table) {
      SCOPED_TRACE(driver.User.ID);
      // The overload that takes a record and a date must give the same bytes as the one that takes
      // the model built from them. Each driver is compared by itself first, which makes a
      // difference easy to place before the whole list is compared.
      EXPECT_EQ(Written([&](json::Writer& w) { WriteDriverJourney(w, driver, date); }),
                Written([&](json::Writer& w) { WriteDriverJourney(w, DriverJourneyFromRecord(driver, date)); }));
      // One shared pointer is pushed twice, so the list has the very same object in neighbouring
      // places, not two equal copies. Six drivers make twelve entries.
      auto one = std::make_shared<const internal::Driver>(driver);
      for (int times = 0; times < 2; ++times) {
        shared.push_back(one);
        models += Written([&](json::Writer& w) { WriteDriverJourney(w, DriverJourneyFromRecord(driver, date)); });
        models.back() = ',';  // the newline after each
      }
    }
    // The comma after the last journey becomes the closing bracket. This needs at least one driver
    // in the table, or the opening bracket would be overwritten.
    models.back() = ']';
    EXPECT_EQ(Written([&](json::Writer& w) { WriteDriverJourneys(w, shared, date); }), models + "\n");
    // No drivers give an empty array and not null, so a client can always read the answer as a
    // list.
    EXPECT_EQ(Written([&](json::Writer& w) { WriteDriverJourneys(w, {}, date); }), "[]\n");
  }
}

}  // namespace
}  // namespace kindrel::openapi
