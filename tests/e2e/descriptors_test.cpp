// The real binary with few descriptors: a flood of idle REST connections past them leaves the gRPC
// door answering, and both doors answer once the flood is gone.

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "http_call.hpp"
#include "kindrel-api.grpc.pb.h"
#include "rest/raw_connection.hpp"
#include "service_process.hpp"
#include "support/json_writer.hpp"

namespace kindrel::e2e {
namespace {

using namespace std::chrono_literals;

// Handed to the service process as its limit. kFlood must stay above it, or the service would
// never run short. The test process holds the client ends, so its own limit must leave room for
// all of kFlood.
constexpr long kOpenFiles = 512;
constexpr int kFlood = 800;

std::string Config(int grpc_port, int rest_port) {
  auto pg = kindrel::testing::TestPostgres();
  std::string password;
  // Quoted and escaped, so that a password with a colon, a hash or a quote in it does not change
  // the meaning of the YAML.
  json::AppendQuoted(password, pg.password, false);
  std::ostringstream o;
  o << "name: descriptors\nservices:\n  grpc:\n    enable: true\n    ip: 127.0.0.1\n    port: " << grpc_port
    << "\n  kindrel-api:\n    enable: true\n    address: 127.0.0.1:" << rest_port
    << "\nrouting:\n  type: valhalla\n  valhalla:\n    base_url: http://127.0.0.1:9/\n"
    << "storage:\n  db:\n    type: psql\n    psql:\n      host: " << pg.host << "\n      port: " << pg.port
    << "\n      user: " << pg.user << "\n      password: " << password << "\n      dbname: " << pg.dbname
    << "\n      sslmode: disable\n      schema: kindrel\n"
    << "      tables:\n        drivers: drivers\n        passengers: passengers\n        bookings: bookings\n";
  return o.str();
}

class DescriptorFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kindrel::testing::HavePostgres()) GTEST_SKIP() << "no test PostgreSQL";
    grpc_port_ = FreePort();
    rest_port_ = FreePort();
    p_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"config.yaml", Config(grpc_port_, rest_port_)}}, BaseEnv(),
        std::vector<std::string>{}, kOpenFiles);
    ASSERT_TRUE(p_->WaitListening(grpc_port_, 10s)) << p_->Stderr();
    ASSERT_TRUE(p_->WaitListening(rest_port_, 10s)) << p_->Stderr();
  }
  // A gRPC call on a connection of its own, which the server must accept, that reaches the service
  // and the database is answered (here: no such booking).
  bool GrpcAnswers() {
    // gRPC may share one connection between channels with the same target and arguments. A call
    // during the flood could then travel over a connection accepted before it, and would say
    // nothing about whether the server still accepts new ones.
    grpc::ChannelArguments args;
    args.SetInt("kindrel.test.connection", ++connections_);  // no connection shared with an earlier channel
    auto stub = KindrelService::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(grpc_port_), grpc::InsecureChannelCredentials(), args));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 3s);
    GetBookingKindrelRequest request;
    request.set_booking_id(kindrel::testing::NewUuid());
    GetBookingKindrelResponse response;
    auto status = stub->GetBookingKindrel(&context, request, &response);
    // Any other status, an error included, came back in time over a working connection. A random
    // booking id is expected to end in such an error.
    return status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED &&
           status.error_code() != grpc::StatusCode::UNAVAILABLE;
  }
  bool RestAnswers() {
    // HttpCall gives status 0 when nothing answers, so a 404 for an unknown path shows that the
    // REST door handled the request.
    return HttpCall("GET", "http://127.0.0.1:" + std::to_string(rest_port_) + "/no_such_path").status == 404;
  }

  int grpc_port_ = 0, rest_port_ = 0;
  std::unique_ptr<ServiceProcess> p_;
  int connections_ = 0;
  // Keeps the client ends open; clearing it ends the flood. Declared after p_, it is destroyed
  // first, so leftover connections go before the service process does.
  std::vector<rest::testing::RawConnection> flood_;
};

TEST_F(DescriptorFlood, IdleRestConnectionsPastTheDescriptorsLeaveBothDoorsServing) {
  // Both doors must answer before the flood, or a failure during it would prove nothing.
  ASSERT_TRUE(GrpcAnswers());
  ASSERT_TRUE(RestAnswers());
  for (int i = 0; i < kFlood; ++i) flood_.emplace_back(rest_port_);
  // The pauses give the service time to take in the connections, and later to notice that they are
  // gone.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(GrpcAnswers()) << "gRPC during the flood";
  EXPECT_TRUE(RestAnswers()) << "a new REST client during the flood";
  flood_.clear();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(GrpcAnswers()) << "gRPC after the flood";
  EXPECT_TRUE(RestAnswers()) << "REST after the flood";
  // No exit status within 10 ms means that the process is still running: it has to outlive the
  // flood, not just answer during it.
  EXPECT_FALSE(p_->WaitExit(10ms).has_value()) << p_->Stderr();
}

}  // namespace
}  // namespace kindrel::e2e
