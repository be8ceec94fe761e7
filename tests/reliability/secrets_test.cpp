// A whole session of the real binary: start-up with a wrong database password and with the database
// down, then serving with API keys, refused credentials and a database that goes away. Neither the
// database password nor any API key nor any "Authorization" value may reach standard output or error.

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/http_call.hpp"
#include "e2e/service_process.hpp"
#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "kindrel-api.grpc.pb.h"

namespace kindrel::reliability {
namespace {

using namespace std::chrono_literals;
using e2e::ServiceProcess;
using kindrel::testing::NewUuid;
using kindrel::testing::PgSettings;

const std::string kKeyInUse = "$2a$10$Secret.Key.In.Use/0123456789abcdefghijklmnopqrstuvwxyzABCD";
// Configured for kOperator but never presented on its own: the session sends it only with extra
// text behind it.
const std::string kKeyUnused = "$2a$10$Secret.Key.Unused/0123456789abcdefghijklmnopqrstuvwxyzABC";
// Valid for kOtherOperator, while the requests that present it name kOperator.
const std::string kKeyOfOther = "OtherOperatorsShortSecretKey";
// Configured at rest as its digest: printf '%s' KEY | openssl dgst -sha256 -r
const std::string kHashedKey = "$2a$10$Secret.Hashed.Key/0123456789abcdefghijklmnopqrstuvwxyzABC";
// The configuration holds this digest and clients present kHashedKey, so the plain key never
// appears in the file.
const std::string kHashedKeyAtRest = "sha256:c6b3e6a1f93875db0c48adc6d1bfaa37a7bd9d846d02e96f3d9585abe9486e6f";
const std::string kOperator = "secrets.example.org";
const std::string kOtherOperator = "other.example.com";
// Left out of the configured table, so it stands for a key the service has never seen.
const std::string kUnknownKey = "$2a$10$Unknown.Presented.Key/0123456789abcdefghijklmnopqrstuvwxy";
// The spaces and the single quote matter: they make the quoted form in a connection string differ
// from the plain one, and ExpectNoSecrets looks for both.
const std::string kWrongPassword = "Wr0ng db pass'word-7f3a";

// Every credential the session hands to the service.
std::vector<std::string> ApiKeys() { return {kKeyInUse, kKeyUnused, kKeyOfOther, kUnknownKey, kHashedKey}; }
// Besides well-formed values, these vary the letter case of the scheme, the spacing, the scheme
// itself and the text after the key, so that both accepting and refusing paths get a chance to log
// them.
std::vector<std::string> AuthorizationValues() {
  return {"Bearer " + kKeyInUse,
          "Bearer " + kUnknownKey,
          "bearer " + kKeyInUse,
          "Bearer  " + kKeyInUse,
          "Basic c2VjcmV0OnBhc3N3b3Jk",
          "Bearer " + kKeyOfOther,
          "Bearer " + kKeyUnused + " extra",
          "Bearer " + kHashedKey};
}

// A secret counts as shown when it appears whole, or any long part of it does (a truncated echo).
void ExpectNotShown(const std::string& output, const std::string& secret, const std::string& what) {
  // A shorter secret would give the loop below no part to look for, and the check would pass
  // without testing anything. Passwords handed in by the tests must therefore have at least 12
  // characters.
  ASSERT_GE(secret.size(), 12u);
  constexpr size_t kPart = 12;
  // Parts of 12 characters start at every fourth position: a secret of 28 characters is searched
  // for at 0, 4, 8, 12 and 16. Any echoed run of 15 characters contains one whole part, wherever
  // the run begins.
  for (size_t at = 0; at + kPart <= secret.size(); at += 4) {
    std::string part = secret.substr(at, kPart);
    EXPECT_EQ(output.find(part), std::string::npos) << what << " shown (\"" << part << "\") in:\n" << output;
  }
}

void ExpectNoSecrets(const ServiceProcess& p, const std::vector<std::string>& passwords) {
  // The line break keeps the end of one stream and the start of the other from forming a match
  // together.
  std::string output = p.Stdout() + "\n" + p.Stderr();
  for (const auto& pw : passwords) {
    ExpectNotShown(output, pw, "database password");
    // The password as a connection string quotes it.
    std::string quoted;
    for (char c : pw) {
      // With kWrongPassword the part at position 4 is g db pass'wo when plain and g db pass\'w
      // when quoted, so a search for the plain form alone would miss it.
      if (c == '\'' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    ExpectNotShown(output, quoted, "quoted database password");
  }
  for (const auto& key : ApiKeys()) ExpectNotShown(output, key, "API key");
  for (const auto& value : AuthorizationValues()) ExpectNotShown(output, value, "Authorization value");
}

// Two keys and the digest belong to kOperator, one key to kOtherOperator. Both doors are enabled,
// so each test can reach the service through gRPC and REST.
std::string Yaml(const PgSettings& pg, int grpc_port, int rest_port, const std::string& base_url) {
  std::string extra = "name: secrets\nservices:\n  grpc:\n    enable: true\n    ip: 127.0.0.1\n    port: \"" +
                      std::to_string(grpc_port) +
                      "\"\n  kindrel-api:\n    enable: true\n    address: \"127.0.0.1:" + std::to_string(rest_port) +
                      "\"\n    authorized_operators:\n      \"" + kKeyInUse + "\": " + kOperator + "\n      \"" +
                      kKeyUnused + "\": " + kOperator + "\n      \"" + kKeyOfOther + "\": " + kOtherOperator +
                      "\n      \"" + kHashedKeyAtRest + "\": " + kOperator +
                      "\nrouting:\n  type: valhalla\n  valhalla:\n    base_url: \"" + base_url + "\"\n";
  return kindrel::testing::StorageConfigYaml(pg, "kindrel", extra);
}

struct StartUp {
  const char* name;
  bool password_in_environment;
  bool database_down;
};

class FailedStartUp : public ::testing::TestWithParam<StartUp> {};

TEST_P(FailedStartUp, EndsWithTheStorageErrorAndShowsNoSecret) {
  KINDREL_REQUIRE_POSTGRES();
  const StartUp& s = GetParam();
  PgSettings pg = kindrel::testing::TestPostgres();
  // Kept before it is overwritten, so that the output is searched for the test server's own
  // password as well.
  std::string real_password = pg.password;
  pg.password = kWrongPassword;
  // A port that was free a moment ago has no server behind it, so the connection fails before any
  // password is judged.
  if (s.database_down) pg.port = std::to_string(e2e::FreePort());
  auto env = e2e::BaseEnv();
  PgSettings in_file = pg;
  // The file gets a different password from the environment, and both are wrong. The start fails
  // whichever one is used, and both are searched for.
  if (s.password_in_environment) {
    env["STORAGE_DB_PSQL_PASSWORD"] = kWrongPassword;
    in_file.password = "file password overridden";
  }
  ServiceProcess p({{"config.yaml", Yaml(in_file, e2e::FreePort(), e2e::FreePort(), "http://127.0.0.1:9/")}}, env);
  auto status = p.WaitExit(20s);
  ASSERT_TRUE(status.has_value()) << p.Stderr();
  // 1 is the status of a storage failure; a configuration fault ends with 2, as
  // AnUnreadableOperatorTableIsNotEchoed expects.
  EXPECT_EQ(*status, 1);
  EXPECT_NE(p.Stderr().find("Could not initiate the storage service"), std::string::npos) << p.Stderr();
  ExpectNoSecrets(p, {kWrongPassword, real_password, "file password overridden"});
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedStartUp,
                         ::testing::Values(StartUp{"WrongPasswordInFile", false, false},
                                           StartUp{"WrongPasswordInEnvironment", true, false},
                                           StartUp{"DatabaseDown", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ServingSession : public ::testing::Test {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    // The session stops its database halfway, so it needs a cluster of its own; stopping the
    // shared one would break other tests.
    auto cluster = kindrel::testing::PrivateCluster::Create();
    ASSERT_TRUE(cluster) << cluster.error().message();
    cluster_ = std::move(*cluster);
    grpc_port_ = e2e::FreePort();
    rest_port_ = e2e::FreePort();
    process_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{
            {"config.yaml", Yaml(cluster_->settings(), grpc_port_, rest_port_, routing_.BaseUrl())}},
        e2e::BaseEnv());
    ASSERT_TRUE(process_->WaitListening(rest_port_, 15s)) << process_->Stderr();
    ASSERT_TRUE(process_->WaitListening(grpc_port_, 15s)) << process_->Stderr();
    stub_ = KindrelService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port_), grpc::InsecureChannelCredentials()));
  }

  // The authorization is sent exactly as given, scheme included; an empty one leaves the header
  // out.
  e2e::HttpAnswer Rest(const std::string& method, const std::string& target, const std::string& authorization,
                       const std::string& body = "") {
    std::vector<std::string> headers = {"Content-Type: application/json"};
    if (!authorization.empty()) headers.push_back("Authorization: " + authorization);
    return e2e::HttpCall(method, "http://127.0.0.1:" + std::to_string(rest_port_) + target, body, headers);
  }

  grpc::Status GetBooking(const std::string& authorization) {
    grpc::ClientContext ctx;
    // Bounds the call if the service hangs. An expired deadline would give DEADLINE_EXCEEDED, so
    // it cannot pass for the UNKNOWN expected during the outage.
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    ctx.AddMetadata("authorization", authorization);
    GetBookingKindrelRequest req;
    req.set_booking_id(NewUuid());
    GetBookingKindrelResponse resp;
    return stub_->GetBookingKindrel(&ctx, req, &resp);
  }

  // Every kind of request, with every credential of the session.
  void RequestsOfAllKinds() {
    const std::string id = NewUuid();
    const std::string q = "?operator=" + kOperator;
    // The answers are ignored, since refusals and errors are as welcome as successes here: what
    // counts is what each request makes the service write.
    for (const auto& auth : AuthorizationValues()) {
      Rest("GET", "/bookings/" + id + q, auth);
      Rest("PATCH", "/bookings/" + id + q + "&status=CONFIRMED", auth);
      Rest("GET", "/bookings" + q + "&filterType=driver&status=CONFIRMED&Id=" + id, auth);
      Rest("POST", "/passenger", auth,
           "{\"user\":{\"id\":\"" + NewUuid() + "\",\"operator\":\"" + kOperator + "\",\"alias\":\"a\"}}");
      // The JSON breaks off after a member name, so the body is malformed although the operator
      // can already be seen in it.
      Rest("POST", "/bookings", auth, "{\"operator\":\"" + kOperator + "\",\"id\":\"" + id + "\",\"broken\":");
      (void)GetBooking(auth);
    }
    Rest("POST", "/messages", "Bearer " + kKeyInUse, "{}");
  }

  // Members are destroyed in reverse order: the stub and the process go before the cluster and the
  // routing server that the process uses.
  kindrel::testing::FakeRoutingServer routing_;
  std::unique_ptr<kindrel::testing::PrivateCluster> cluster_;
  int grpc_port_ = 0, rest_port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
  std::unique_ptr<KindrelService::Stub> stub_;
};

TEST_F(ServingSession, KeysAndPasswordStayOutOfEveryLine) {
  // process_ stays null when SetUp returns before starting the service.
  if (!process_) return;
  RequestsOfAllKinds();
  // A request that reaches the database, so the session is known to have served.
  std::string passenger = NewUuid();
  auto stored = Rest("POST", "/passenger", "Bearer " + kKeyInUse,
                     "{\"user\":{\"id\":\"" + passenger + "\",\"operator\":\"" + kOperator + "\",\"alias\":\"a\"}}");
  EXPECT_EQ(stored.status, 201) << stored.body;
  auto through_hashed =
      Rest("POST", "/passenger", "Bearer " + kHashedKey,
           "{\"user\":{\"id\":\"" + NewUuid() + "\",\"operator\":\"" + kOperator + "\",\"alias\":\"h\"}}");
  EXPECT_EQ(through_hashed.status, 201) << through_hashed.body;
  // The digest must not work as a key, or reading the configuration would be enough to get in.
  auto digest_as_key = Rest("GET", "/bookings/" + NewUuid() + "?operator=" + kOperator, "Bearer " + kHashedKeyAtRest);
  EXPECT_EQ(digest_as_key.status, 401) << digest_as_key.body;

  ASSERT_TRUE(cluster_->Stop());
  // The same requests again, now with the database gone, so that the error paths run with each
  // credential too.
  RequestsOfAllKinds();
  auto down = Rest("GET", "/bookings/" + NewUuid() + "?operator=" + kOperator, "Bearer " + kKeyInUse);
  EXPECT_EQ(down.status, 500) << down.body;
  EXPECT_EQ(GetBooking("Bearer " + kKeyInUse).error_code(), grpc::StatusCode::UNKNOWN);
  // Log lines may arrive after the answers, so the search for secrets waits until an error line
  // has been seen.
  ASSERT_TRUE(process_->WaitStderr("\"level\":\"error\"", 5s)) << process_->Stderr();

  // Finding no secret proves little if requests are not logged at all, hence this check for an
  // access line.
  EXPECT_NE(process_->Stderr().find(" GetBookings "), std::string::npos) << "no access log seen";
  // Waiting 0 ms only polls; no status means the service survived the outage.
  EXPECT_FALSE(process_->WaitExit(0ms).has_value()) << "the service ended: " << process_->Stderr();
  ExpectNoSecrets(*process_, {cluster_->settings().password});
}

TEST_F(ServingSession, AnUnreadableOperatorTableIsNotEchoed) {
  if (!process_) return;
  // The table given through the environment as malformed JSON holding a key: the start stops as
  // for any configuration fault (rather than serving nothing but 401s) and does not repeat the text.
  auto env = e2e::BaseEnv();
  env["SERVICES_KINDREL-API_AUTHORIZED_OPERATORS"] = "{\"" + kKeyUnused + "\": ";
  // The service started by SetUp is still running on its own ports, so this second process needs
  // others.
  int grpc_port = e2e::FreePort(), rest_port = e2e::FreePort();
  ServiceProcess p({{"config.yaml", Yaml(cluster_->settings(), grpc_port, rest_port, routing_.BaseUrl())}}, env);
  auto status = p.WaitExit(15s);
  ASSERT_TRUE(status) << p.Stderr();
  EXPECT_EQ(*status, 2) << p.Stderr();
  EXPECT_NE(p.Stderr().find("authorized_operators cannot be read"), std::string::npos) << p.Stderr();
  EXPECT_EQ(p.Stderr().find(kKeyUnused), std::string::npos) << p.Stderr();
  ExpectNoSecrets(p, {cluster_->settings().password});
}

}  // namespace
}  // namespace kindrel::reliability
