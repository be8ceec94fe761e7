// Calls to methods that no service declares: one metrics series for all of them, access lines that
// stay one bounded, printable line whatever the path holds, and a flood of them summarised.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "health_check.grpc.pb.h"
#include "logging/access_log.hpp"
#include "logging/logger.hpp"
#include "logging/repeated_errors.hpp"
#include "metrics/metrics.hpp"
#include "servers/grpc/proto/unimplemented_server.hpp"
#include "servers/grpc/server/access_interceptor.hpp"
#include "servers/grpc/server/server.hpp"

namespace kindrel::grpc_server {
namespace {

using namespace std::chrono_literals;

// Collects the process's log lines for as long as it lives. The sink points at this object, so an
// instance should be declared before the server whose lines it takes: it is then destroyed after
// it.
class Lines {
 public:
  Lines() {
    logging::SetSinkForTest([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~Lines() { logging::SetSinkForTest(nullptr); }
  // Returns a copy, so the caller can go through the lines while other threads still log.
  std::vector<std::string> Taken() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

::grpc::Status CallGeneric(::grpc::GenericStub& stub, const std::string& method) {
  ::grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  ::grpc::Slice empty("");
  ::grpc::ByteBuffer request(&empty, 1), response;
  ::grpc::Status status;
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  ::grpc::StubOptions options;
  // The callback runs on another thread. It notifies with the mutex held, so the waiting function
  // cannot return and destroy these locals while they are still in use.
  stub.UnaryCall(&context, method, options, &request, &response, [&](::grpc::Status s) {
    std::lock_guard lock(mu);
    status = s;
    finished = true;
    done.notify_one();
  });
  std::unique_lock lock(mu);
  // The flag covers a callback that came before the wait began. The wait needs no limit of its own
  // because the call's deadline brings the callback in any case.
  done.wait(lock, [&] { return finished; });
  return status;
}

bool Contains(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(UndeclaredMethods, DeclaredMethodsAreTheSchemasHealthAndReflection) {
  // The refused paths are near misses: an unknown method, no method, an unknown service, no
  // leading slash and one segment too many. Only a whole path counts as declared.
  const struct {
    const char* path;
    bool declared;
  } cases[] = {
      {"/KindrelService/GetBookingKindrel", true},
      {"/KindrelService/DriverJourneys", true},
      {"/grpc.health.v1.Health/Check", true},
      {"/grpc.health.v1.Health/Watch", true},
      {"/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", true},
      {"/KindrelService/NoSuchMethod", false},
      {"/KindrelService/", false},
      {"/NoSuchService/GetBookingKindrel", false},
      {"KindrelService/GetBookingKindrel", false},
      {"/KindrelService/GetBookingKindrel/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaredMethod(c.path), c.declared) << c.path;
}

TEST(UndeclaredMethods, CostOneSeriesAndBoundedPrintableSummarisedLines) {
  Lines lines;
  // Three lines are let through per window and the rest are only counted, so the 20 calls below
  // should give 3 lines and a summary of 17.
  logging::LimitUndeclaredAccessLines({.burst = 3, .window = 300ms});
  auto started = GrpcServer::Start("127.0.0.1:0", std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>());
  ASSERT_TRUE(started) << started.error().message();
  auto channel =
      ::grpc::CreateChannel("127.0.0.1:" + std::to_string((*started)->Port()), ::grpc::InsecureChannelCredentials());
  ::grpc::GenericStub stub(channel);

  // Names no honest client sends: long, and holding a line break, a carriage return and ESC.
  constexpr int kCalls = 20;
  const std::string forged = "\n2026/01/01 00:00:00 gRPC /KindrelService/GetBookingKindrel forged\r\x1b[2J";
  for (int i = 0; i < kCalls; ++i) {
    // Each call has a path of its own, so a metrics series per path would show up as 20 series.
    // The long tail of x puts every path above 4096 bytes.
    const std::string method = "/made-up-" + std::to_string(i) + "/" + forged + std::string(4096, 'x');
    EXPECT_EQ(CallGeneric(stub, method).error_code(), ::grpc::StatusCode::UNIMPLEMENTED);
  }
  // An honest call keeps its own series and its whole line.
  auto health = ::grpc::health::v1::Health::NewStub(channel);
  {
    ::grpc::ClientContext context;
    ::grpc::health::v1::HealthCheckResponse response;
    ASSERT_TRUE(health->Check(&context, {}, &response).ok());
  }

  const std::string exposition = metrics::TextExposition();
  EXPECT_NE(exposition.find("route=\"unknown\""), std::string::npos);
  // No part of a made-up path may reach the metrics; the calls appear under the one route
  // "unknown" instead.
  EXPECT_EQ(exposition.find("made-up-"), std::string::npos);
  EXPECT_NE(exposition.find("route=\"/grpc.health.v1.Health/Check\""), std::string::npos);

  // The summary comes once the window is over, without another call.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls because the summary is written later by itself. If it never comes, the loop ends after
  // 30 seconds and the checks below fail.
  while (!Contains(lines.Taken(), logging::kUndeclaredCallsMessage) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const auto taken = lines.Taken();
  int access_lines = 0;
  for (const auto& line : taken) {
    // Holds for every line collected, the server's own included, not just for the made-up calls.
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    if (line.find("made-up-") == std::string::npos) continue;
    ++access_lines;
    EXPECT_LT(line.size(), 2 * logging::kMostLoggedBytes + 512) << line;
    // The line break must appear as the four characters \x0a, which keeps the forged entry inside
    // the line of its own call.
    EXPECT_NE(line.find("\\x0a2026/01/01"), std::string::npos) << line;
    EXPECT_NE(line.find("\\x0d\\x1b[2J"), std::string::npos) << line;
    EXPECT_NE(line.find(" bytes)"), std::string::npos) << line;
  }
  EXPECT_EQ(access_lines, 3);
  EXPECT_TRUE(Contains(taken, logging::LeftOutMessage(logging::kUndeclaredCallsMessage, kCalls - 3))) << taken.size();
  EXPECT_TRUE(Contains(taken, "/grpc.health.v1.Health/Check Check"));
  // The limit belongs to the whole process, so the default is put back for the tests that follow.
  logging::LimitUndeclaredAccessLines({});
}

}  // namespace
}  // namespace kindrel::grpc_server
