// Both doors of the real binary over TLS, with a certificate the test makes: clients that trust it
// are served; plain clients get nothing; a door whose files are wrong stops the service before it
// serves.

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <string>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "fixtures/test_certificate.hpp"
#include "http_call.hpp"
#include "kindrel-api.grpc.pb.h"
#include "service_process.hpp"

namespace kindrel::e2e {
namespace {

using namespace std::chrono_literals;
using kindrel::testing::NewUuid;
using kindrel::testing::TestCertificate;

// Put between double quotes in the YAML and sent as the bearer token, so both sides use this one
// constant. Being a std::string, it can be joined to literals with a plus sign.
const std::string kKey = "$2a$10$Tls.Test/Key.Of.The.Operator.0123456789abcdefghijklmnopqrstu";
const std::string kOperator = "tls.example.org";

// The TLS files of one door. An empty path means that DoorYaml leaves the setting out, which lets
// a test configure half a pair or none at all.
struct DoorFiles {
  std::string certificate, key;
};

// Builds the beginning of a door's section, up to and including its tls block. The caller adds the
// remaining settings with four spaces, which closes the tls block and continues the door. With
// both paths empty, tls: stays behind without a value.
std::string DoorYaml(const char* door, const DoorFiles& files) {
  std::string text = std::string("  ") + door + ":\n    enable: true\n    tls:\n";
  if (!files.certificate.empty()) text += "      certificate_file: \"" + files.certificate + "\"\n";
  if (!files.key.empty()) text += "      private_key_file: \"" + files.key + "\"\n";
  return text;
}

std::string Yaml(int grpc_port, int rest_port, const DoorFiles& grpc_files, const DoorFiles& rest_files,
                 const std::string& base_url) {
  // Each DoorYaml text is followed directly by that door's address settings; anything put between
  // them would break the nesting. The gRPC port is quoted here, whereas ConfigText in the service
  // tests writes it as a bare number.
  std::string extra = "name: tls\nservices:\n" + DoorYaml("grpc", grpc_files) + "    ip: 127.0.0.1\n    port: \"" +
                      std::to_string(grpc_port) + "\"\n" + DoorYaml("kindrel-api", rest_files) +
                      "    address: \"127.0.0.1:" + std::to_string(rest_port) +
                      "\"\n    authorized_operators:\n      \"" + kKey + "\": " + kOperator +
                      "\nrouting:\n  type: valhalla\n  valhalla:\n    base_url: \"" + base_url + "\"\n";
  return kindrel::testing::StorageConfigYaml(kindrel::testing::TestPostgres(), "kindrel", extra);
}

PassengerTripRequest Passenger(const std::string& id) {
  PassengerTripRequest request;
  request.mutable_passenger()->set_id(id);
  request.mutable_passenger()->set_alias("over-tls");
  return request;
}

grpc::Status SetPassenger(const std::shared_ptr<grpc::ChannelCredentials>& credentials, int port,
                          const std::string& id) {
  // A new channel for each call, so the result depends only on the credentials passed in and not
  // on an earlier connection.
  auto stub = KindrelService::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), credentials));
  grpc::ClientContext ctx;
  // Bounds the call, so a connection that never gets through its handshake cannot hang the test.
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  PassengerTripResponse response;
  return stub->SetPassengerTrip(&ctx, Passenger(id), &response);
}

TEST(Tls, BothDoorsServeClientsThatTrustTheCertificate) {
  KINDREL_REQUIRE_POSTGRES();
  // Declared before the process, so it is destroyed after it and its files outlast the service
  // that uses them.
  TestCertificate cert;
  kindrel::testing::FakeRoutingServer routing;
  const DoorFiles files{cert.certificate_file(), cert.private_key_file()};
  int grpc_port = FreePort(), rest_port = FreePort();
  ServiceProcess p({{"config.yaml", Yaml(grpc_port, rest_port, files, files, routing.BaseUrl())}}, BaseEnv());
  // Generous: under the sanitizers on a busy machine the start can take long; a healthy one is quick.
  ASSERT_TRUE(p.WaitListening(rest_port, 60s)) << p.Stderr();
  ASSERT_TRUE(p.WaitListening(grpc_port, 60s)) << p.Stderr();

  // REST over https, the certificate checked against the address.
  const std::string https = "https://127.0.0.1:" + std::to_string(rest_port);
  const std::string passenger = NewUuid();
  auto stored = HttpCall("POST", https + "/passenger",
                         R"({"user":{"id":")" + passenger + R"(","operator":")" + kOperator + R"(","alias":"a"}})",
                         {"Authorization: Bearer " + kKey, "Content-Type: application/json"}, cert.certificate_file());
  EXPECT_EQ(stored.status, 201) << stored.body;
  // Sent without a key. The 401 shows that the TLS handshake worked and the request reached the
  // key check; a failed handshake would give 0, as in the next two calls.
  auto refused =
      HttpCall("GET", https + "/bookings/" + NewUuid() + "?operator=" + kOperator, "", {}, cert.certificate_file());
  EXPECT_EQ(refused.status, 401) << "answers as over plain HTTP";
  // The certificate argument is left out, so the client does not know the test's certificate and
  // has to break off the handshake.
  auto untrusted = HttpCall("GET", https + "/bookings/" + NewUuid() + "?operator=" + kOperator);
  EXPECT_EQ(untrusted.status, 0) << "a client that does not trust the certificate gets no answer";
  auto plain = HttpCall("GET", "http://127.0.0.1:" + std::to_string(rest_port) + "/bookings/x?operator=" + kOperator);
  EXPECT_EQ(plain.status, 0) << "plain HTTP is not served on a TLS door";
  EXPECT_NE(p.Stderr().find(" PassengerPost "), std::string::npos) << "the request is in the access log";
  // Each line has to name address, port and TLS together, so a door that came up without
  // encryption would not match.
  for (const std::string& listening : {"gRPC door listening on 127.0.0.1:" + std::to_string(grpc_port) + " with TLS",
                                       "REST door listening on 127.0.0.1:" + std::to_string(rest_port) + " with TLS"})
    EXPECT_NE(p.Stderr().find(listening), std::string::npos) << listening << "\n" << p.Stderr();

  // gRPC over TLS.
  grpc::SslCredentialsOptions trust;
  // The test's certificate is its own root here: given as the trusted root, it lets the client
  // accept the server that presents it.
  trust.pem_root_certs = cert.certificate_pem();
  auto secured = SetPassenger(grpc::SslCredentials(trust), grpc_port, NewUuid());
  EXPECT_TRUE(secured.ok()) << secured.error_code() << " " << secured.error_message();
  // Expects UNAVAILABLE in particular: the plain connection has to be turned away before the
  // deadline in SetPassenger runs out.
  auto insecure = SetPassenger(grpc::InsecureChannelCredentials(), grpc_port, NewUuid());
  EXPECT_EQ(insecure.error_code(), grpc::StatusCode::UNAVAILABLE) << insecure.error_message();
  // A wait of zero only asks for the current state. No status means that the service is still
  // running after the clients it turned away.
  EXPECT_FALSE(p.WaitExit(0ms).has_value()) << p.Stderr();
}

TEST(Tls, WrongFilesStopTheServiceNamingTheFile) {
  KINDREL_REQUIRE_POSTGRES();
  // The second certificate only lends its private key, which is a readable file but does not
  // belong to the first certificate.
  TestCertificate cert, other;
  const DoorFiles good{cert.certificate_file(), cert.private_key_file()};
  // Leaves the tls block of the gRPC door without files, so in the REST cases that door cannot be
  // the cause of the failure.
  const DoorFiles none{};
  // One door is faulty in each case, while the other has a matching pair or no files at all. With
  // half a pair, the file that is present is the one to be named.
  struct Case {
    const char* name;
    DoorFiles grpc, rest;
    std::string named;  // the file the failure names
  } cases[] = {
      {"REST: certificate without its key", none, {cert.certificate_file(), ""}, cert.certificate_file()},
      {"REST: another certificate's key",
       none,
       {cert.certificate_file(), other.private_key_file()},
       cert.certificate_file()},
      {"gRPC: key without its certificate", {"", cert.private_key_file()}, good, cert.private_key_file()},
      {"gRPC: absent certificate",
       {cert.dir() + "/absent.crt", cert.private_key_file()},
       good,
       cert.dir() + "/absent.crt"},
  };
  for (const auto& c : cases) {
    int grpc_port = FreePort(), rest_port = FreePort();
    // The routing address is only a placeholder; the service has to stop because of the files,
    // before it serves.
    ServiceProcess p({{"config.yaml", Yaml(grpc_port, rest_port, c.grpc, c.rest, "http://127.0.0.1:9/")}}, BaseEnv());
    auto status = p.WaitExit(15s);
    ASSERT_TRUE(status) << c.name << ": " << p.Stderr();
    EXPECT_EQ(*status, 2) << c.name << ": a configuration fault";
    EXPECT_NE(p.Stderr().find(c.named), std::string::npos) << c.name << ": " << p.Stderr();
    // These words stand in the header of a PEM key file; finding them would mean that a message
    // had quoted the key's contents instead of its path.
    EXPECT_EQ(p.Stderr().find("PRIVATE KEY"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace kindrel::e2e
