// The operator check over real HTTP: where the operator is read from and which keys pass.

#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "rest_fixture.hpp"

namespace kindrel::rest::testing {
namespace {

// Requests go to a running server, and the status tells an accepted key from a refused one even
// when the request fails later for another reason. A 401 with the text below means the operator
// check stopped it; a 400, 422 or 501 means it went on to decoding, validation or the handler. The
// fixtures differ in OperatorsYaml(), which supplies the table of keys the server starts with, so
// the same calls can be tried against plain, hashed and absent entries.
constexpr const char* kUnauthorized = "\"Unauthorized request. Check your operator / API Key.\"\n";

class OperatorsTest : public RestServerTest {};

// Shifts ASCII letters by 32, the distance between the cases: 'K' (75) becomes 'k' (107) and back.
// Digits and signs stay, so the result differs from the key in case alone. A key without letters
// would come back unchanged, and the cases that expect a refusal would then fail.
std::string SwapCase(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

TEST_F(OperatorsTest, HeaderForms) {
  // The id is new, so no such booking is stored. A key that passes therefore ends in 400 from the
  // lookup, which is what the accepted cases below expect.
  const std::string target = "/bookings/" + kindrel::testing::NewUuid() + "?operator=" + kOperatorA;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"right key", {{"Authorization", "Bearer " + kKeyA}}, 400},
      {"header name in any case", {{"authorization", "Bearer " + kKeyA}}, 400},
      {"no header", {}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + kKeyA}}, 401},
      {"two spaces", {{"Authorization", "Bearer  " + kKeyA}}, 401},
      {"basic scheme", {{"Authorization", "Basic " + kKeyA}}, 401},
      {"unknown key", {{"Authorization", "Bearer nope"}}, 401},
      {"key of another operator", {{"Authorization", "Bearer " + kKeyB}}, 401},
      {"key differing in case", {{"Authorization", "Bearer " + SwapCase(kKeyA)}}, 401},
  };
  for (const auto& c : cases) {
    auto answer = Send(port(), Call{"GET", target, c.headers, "", false});
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.status == 401) {
      EXPECT_EQ(answer.body, kUnauthorized) << c.name;
    }
  }
}

TEST_F(OperatorsTest, BodyNamesTheOperatorBeforeTheQuery) {
  const std::string id = kindrel::testing::NewUuid();
  // There is no "operator" at the top level here, so the operator is taken from "user", where it
  // is B.
  const std::string user_b = R"({"user":{"id":")" + id + R"(","operator":")" + kOperatorB + R"(","alias":"x"}})";
  // the body names B: A's key is refused even though the query names A
  EXPECT_EQ(Post("/passenger?operator=" + kOperatorA, user_b, kKeyA).status, 401);
  EXPECT_EQ(Post("/passenger?operator=" + kOperatorA, user_b, kKeyB).status, 201);

  // an empty operator in the body is refused; the query is not consulted
  std::string booking = BookingJson(kindrel::testing::NewUuid(), id, id, "");
  EXPECT_EQ(Post("/bookings?operator=" + kOperatorA, booking, kKeyA).status, 401);

  // "operator" of another type names nobody: "user"."operator" is read instead
  const std::string mixed = R"({"operator":12,"user":{"id":")" + id + R"(","operator":")" + kOperatorA +
                            R"(","alias":"y"}})";
  auto answer = Post("/passenger", mixed, kKeyA);
  EXPECT_EQ(answer.status, 400) << "accepted, then refused by the decoder for its extra member: " << answer.body;

  // a body that is no JSON object falls back to the query, and the decoder reports it
  EXPECT_EQ(Post("/passenger?operator=" + kOperatorA, "[]", kKeyA).status, 400);
  // With no object in the body and no query there is no operator to match the key against, so the
  // request stops at 401 before the decoder sees the body.
  EXPECT_EQ(Post("/passenger", "[]", kKeyA).status, 401);
}

TEST_F(OperatorsTest, MessagesNeedNoOperator) {
  // The call has no Authorization header and names no operator, yet the answer is not 401: this
  // route does not go through the operator check.
  auto answer = Send(port(), Call{"POST", "/messages", {}, "", true});
  EXPECT_EQ(answer.status, 422);
}

// Operator A's key written at rest as its digest (printf '%s' KEY | openssl dgst -sha256 -r), B's in
// the clear.
class HashedOperatorKeyTest : public RestServerTest {
 protected:
  // Must be the digest of kKeyA exactly. If that key changes, this has to be computed again with
  // the command above, or the "hashed key" case turns into a 401.
  static constexpr const char* kHashedKeyA = "sha256:06456ebb89a24e2fb0a01f4e5f02254664a0859c377fc00b650e8f20f55372d5";
  // The indentation is part of the YAML: entries must sit deeper than authorized_operators to
  // belong to it. Keys stand in double quotes, so one holding a quote or a backslash would need
  // escaping here.
  std::string OperatorsYaml() const override {
    return std::string("    authorized_operators:\n      \"") + kHashedKeyA + "\": \"" + kOperatorA + "\"\n      \"" +
           kKeyB + "\": \"" + kOperatorB + "\"\n";
  }
};

TEST_F(HashedOperatorKeyTest, TheKeyPassesNeitherItsDigestNorAnotherKey) {
  const std::string id = kindrel::testing::NewUuid();
  struct Case {
    const char* name;
    std::string op, key;
    int status;
  } cases[] = {
      {"hashed key", kOperatorA, kKeyA, 400},
      {"its digest presented as the key", kOperatorA, kHashedKeyA, 401},
      {"key differing in case", kOperatorA, SwapCase(kKeyA), 401},
      {"plain key beside it", kOperatorB, kKeyB, 400},
      {"plain key for the hashed key's operator", kOperatorA, kKeyB, 401},
  };
  for (const auto& c : cases) {
    auto answer = Get("/bookings/" + id + "?operator=" + c.op, c.key);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
  }
  PostPassenger(id);  // a write, accepted with the hashed entry's key
  // The log is searched after accepted and refused requests have both been served, so the clear
  // key would show up whichever of the two paths wrote it.
  for (const auto& line : LogLines()) EXPECT_EQ(line.find(kKeyA), std::string::npos) << line;
}

class EmptyOperatorTableTest : public RestServerTest {
 protected:
  std::string OperatorsYaml() const override { return ""; }
};

TEST_F(EmptyOperatorTableTest, EveryCheckedOperationIsRefused) {
  const std::string id = kindrel::testing::NewUuid();
  const std::string q = "?operator=" + kOperatorA;
  // Several of these requests are incomplete, such as a user with no id or a PATCH with no status.
  // They still get 401 and not 400 or 422, which shows that the operator check comes before
  // validation.
  struct Case {
    std::string method, target, body;
  } cases[] = {
      {"GET", "/bookings" + q, ""},
      {"POST", "/driver_punctual_availabilities", R"({"user":{"operator":")" + kOperatorA + R"("}})"},
      {"POST", "/driver_regular_availabilities", R"({"user":{"operator":")" + kOperatorA + R"("}})"},
      {"GET", "/bookings/" + id + q, ""},
      {"PATCH", "/bookings/" + id + q, ""},
      {"POST", "/bookings", BookingJson(id, id, id)},
      {"POST", "/passenger", R"({"user":{"operator":")" + kOperatorA + R"("}})"},
      {"GET", "/driver_journeys" + q + "&departureLat=1&departureLng=1&departureDate=1", ""},
  };
  for (const auto& c : cases) {
    auto answer = Send(port(), Call{c.method, c.target, {Bearer(kKeyA)}, c.body, !c.body.empty()});
    EXPECT_EQ(answer.status, 401) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, kUnauthorized);
  }
  const std::string message =
      R"({"from":{"id":"a","operator":"o","alias":"x"},"to":{"id":"b","operator":"o","alias":"y"},"message":"hi","recipientCarpoolerType":"DRIVER"})";
  // The message is complete, so it passes decoding and the required members and reaches the
  // handler, whose answer is 501. No key was needed on the way, even with the empty table.
  auto answer = Send(port(), Call{"POST", "/messages", {}, message, true});
  EXPECT_EQ(answer.status, 501);
  EXPECT_EQ(answer.body, "\"PostConnections method not implemented\"\n");
}

}  // namespace
}  // namespace kindrel::rest::testing
