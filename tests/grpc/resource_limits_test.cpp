// The gRPC door under more calls than it has threads for: a bounded number of threads serve them,
// the others wait or are refused with RESOURCE_EXHAUSTED.

#include <dirent.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "servers/grpc/server/services.hpp"
#include "service_env.hpp"

namespace kindrel::grpc_test {
namespace {

using namespace std::chrono_literals;

int ThreadsOfThisProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n - 2;  // "." and ".."
}

TEST(GrpcLimitsTest, ReadFromTheConfigurationOverTheDefaults) {
  auto read = [](const std::string& members) {
    auto cfg = config::ParseConfig("services:\n  grpc:\n" + members, "yaml");
    EXPECT_TRUE(cfg.has_value());
    return grpc_server::ReadGrpcLimits(cfg.value_or(config::Config()));
  };
  struct Case {
    const char* yaml;
    int threads, streams;
  } cases[] = {
      {"    port: 1\n", 256, 100},
      {"    max_threads: 32\n    max_concurrent_streams: 10\n", 32, 10},
      {"    max_threads: 1\n", grpc_server::kLeastThreads, 100},
      {"    max_threads: many\n    max_concurrent_streams: 0\n", 256, 100},
  };
  for (const auto& c : cases) {
    auto limits = read(c.yaml);
    EXPECT_EQ(limits.max_threads, c.threads) << c.yaml;
    EXPECT_EQ(limits.max_concurrent_streams, c.streams) << c.yaml;
  }
}

class GrpcResourceLimits : public GrpcService {};

TEST_F(GrpcResourceLimits, BlockedCallsGetNoThreadEach) {
  const std::string driver = PublishDriver();
  const std::string passenger = PublishPassenger();
  grpc_server::GrpcLimits limits;
  limits.max_threads = 8;
  auto limited = grpc_server::GrpcServer::Start("127.0.0.1:0", grpc_server::NewKindrelServiceServer(handler_), limits);
  ASSERT_TRUE(limited) << limited.error().message();
  auto stub = ::KindrelService::NewStub(
      ::grpc::CreateChannel("127.0.0.1:" + std::to_string((*limited)->Port()), ::grpc::InsecureChannelCredentials()));
  {  // one call first, so that the runtime's own threads of client and server are all started
    ::CreateBookingKindrelResponse response;
    ::grpc::ClientContext context;
    ASSERT_TRUE(stub->CreateBookingKindrel(&context, BookingRequest(passenger, driver, ::CONFIRMED), &response).ok());
  }
  const int threads_before = ThreadsOfThisProcess();

  // Every booking creation then waits in the storage until the gate opens.
  DriverReadGate gate;
  storage_->before_create = [&] {
    gate.Enter();
    gate.Leave();
  };
  constexpr int kCalls = 64;
  ::grpc::CompletionQueue cq;
  struct Call {
    ::grpc::ClientContext context;
    ::CreateBookingKindrelResponse response;
    ::grpc::Status status;
    std::unique_ptr<::grpc::ClientAsyncResponseReader<::CreateBookingKindrelResponse>> reader;
  };
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < kCalls; ++i) {
    auto call = std::make_unique<Call>();
    call->context.set_deadline(std::chrono::system_clock::now() + 30s);
    call->reader = stub->AsyncCreateBookingKindrel(&call->context, BookingRequest(passenger, driver, ::CONFIRMED), &cq);
    call->reader->Finish(&call->response, &call->status, call.get());
    calls.push_back(std::move(call));
  }
  // Time for the runtime to take on every call it will.
  for (int i = 0; i < 100 && gate.Entered() < kCalls; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  const int held = gate.Peak();
  const int threads_during = ThreadsOfThisProcess();
  gate.Open();

  int ok = 0, exhausted = 0;
  for (int i = 0; i < kCalls; ++i) {
    void* tag = nullptr;
    bool fine = false;
    ASSERT_TRUE(cq.Next(&tag, &fine));
    const auto& status = static_cast<Call*>(tag)->status;
    if (status.ok()) {
      ++ok;
    } else {
      EXPECT_EQ(status.error_code(), ::grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
      ++exhausted;
    }
  }
  EXPECT_LE(held, limits.max_threads) << "calls held at once";
  EXPECT_GE(held, 1);
  // Beside the serving threads the runtimes (client and server) may start a few helpers of their own,
  // but nothing near a thread per call.
  constexpr int kRuntimeHelpers = 8;
  EXPECT_LE(threads_during - threads_before, limits.max_threads + kRuntimeHelpers)
      << "threads before: " << threads_before;
  EXPECT_EQ(ok + exhausted, kCalls);
  EXPECT_GE(ok, 1);
  storage_->before_get_driver = nullptr;
  (*limited)->Shutdown();
}

}  // namespace
}  // namespace kindrel::grpc_test
