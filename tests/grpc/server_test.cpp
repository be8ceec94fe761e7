// Starting, listening on the configured address, and stopping.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "health_check.grpc.pb.h"
#include "servers/grpc/proto/unimplemented_server.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/server.hpp"
#include "support/error_queue.hpp"

namespace kindrel::grpc_server {
namespace {

// Starts gRPC servers from small configurations or given addresses and checks where they listen,
// how a listen failure is reported and what happens when serving ends. Servers are started on port
// 0 so that the system picks a free port, which Port() then tells. Reachability is judged by a
// health check call from a client, and PortHolder occupies a port to provoke failures. The last
// test lets a child process run into the failure, because that path ends the process.
std::shared_ptr<const config::Config> GrpcConfig(const std::string& ip, const std::string& port) {
  auto parsed = config::ParseConfig(
      "services:\n  grpc:\n    enable: true\n    ip: '" + ip + "'\n    port: '" + port + "'\n", "yaml");
  // The error text is evaluated only when the check fails, so a successful parse never touches
  // error().
  EXPECT_TRUE(parsed) << parsed.error().message();
  // After a failed parse an empty configuration is returned instead of null, since callers
  // dereference the result at once.
  return std::make_shared<const config::Config>(parsed ? std::move(*parsed) : config::Config());
}

std::unique_ptr<GrpcServer> StartSkeleton(const std::string& address) {
  auto started = GrpcServer::Start(address, std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>());
  // gtest's ASSERT macros need a function returning void, so this one records the failure and
  // returns null. Callers check for null before using the server.
  EXPECT_TRUE(started) << started.error().message();
  return started ? std::move(*started) : nullptr;
}

bool AnswersHealthCheck(const std::string& target) {
  auto channel = ::grpc::CreateChannel(target, ::grpc::InsecureChannelCredentials());
  auto health = ::grpc::health::v1::Health::NewStub(channel);
  ::grpc::ClientContext context;
  // The deadline bounds the attempt to two seconds, so an address nobody serves gives false
  // instead of a hang.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  ::grpc::health::v1::HealthCheckResponse response;
  return health->Check(&context, {}, &response).ok() &&
         response.status() == ::grpc::health::v1::HealthCheckResponse::SERVING;
}

// An IPv4 address of this machine other than loopback, or "" when it has none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    // The order matters: an entry may have no address at all, so null is ruled out before the
    // family is read. Only IPv4 entries pass, which makes the cast to sockaddr_in below valid.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK) ||
        !(entry->ifa_flags & IFF_UP)) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  // The text was copied into `found`, so the list can be released before returning.
  freeifaddrs(list);
  return found;
}

// A plain TCP listener on a free loopback port, holding the port while the test runs.
class PortHolder {
 public:
  // The port is left at 0, so bind picks a free one and getsockname reads back which it was. It
  // arrives in network byte order, hence ntohs.
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot hold a port";
    }
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket gives up the port, so the holder has to outlive the attempts to listen on
  // it.
  ~PortHolder() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(GrpcServe, ListenAddressIsIpColonPort) {
  EXPECT_EQ(ListenAddress(*GrpcConfig("127.0.0.1", "50051")), "127.0.0.1:50051");
  EXPECT_EQ(ListenAddress(*GrpcConfig("", "50051")), ":50051");
}

TEST(GrpcServe, EmptyIpListensOnEveryInterface) {
  auto server = StartSkeleton(ListenAddress(*GrpcConfig("", "0")));
  ASSERT_NE(server, nullptr);
  ASSERT_GT(server->Port(), 0);
  const std::string port = std::to_string(server->Port());
  // The "ipv4:" form skips name resolution.
  EXPECT_TRUE(AnswersHealthCheck("ipv4:127.0.0.1:" + port));
  const std::string outside = NonLoopbackAddress();
  // On a machine with loopback alone this part is passed over, and the loopback check above is all
  // that is tested.
  if (!outside.empty()) {
    EXPECT_TRUE(AnswersHealthCheck("ipv4:" + outside + ":" + port)) << outside;
  }
}

TEST(GrpcServe, IpLimitsTheListenerToThatAddress) {
  const std::string outside = NonLoopbackAddress();
  if (outside.empty()) GTEST_SKIP() << "no interface besides loopback";
  auto server = StartSkeleton(ListenAddress(*GrpcConfig("127.0.0.1", "0")));
  ASSERT_NE(server, nullptr);
  const std::string port = std::to_string(server->Port());
  EXPECT_TRUE(AnswersHealthCheck("ipv4:127.0.0.1:" + port));
  // The same port answered on loopback just before, so a failure here comes from the address and
  // not from a server that is down.
  EXPECT_FALSE(AnswersHealthCheck("ipv4:" + outside + ":" + port));
}

TEST(GrpcServe, StartRefusesAPortInUse) {
  PortHolder holder;
  auto started = GrpcServer::Start("127.0.0.1:" + std::to_string(holder.port()),
                                   std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>());
  // The error is read next, which is valid only if the start failed.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), std::string(kListenFailed) + "127.0.0.1:" + std::to_string(holder.port()));

  // A second server of ours must not share the port of the first either.
  auto first = StartSkeleton("127.0.0.1:0");
  ASSERT_NE(first, nullptr);
  // On Linux, gRPC can let several listeners share a port through SO_REUSEPORT. The plain socket
  // above does not cover that case, so two gRPC servers are tried as well.
  auto second = GrpcServer::Start("127.0.0.1:" + std::to_string(first->Port()),
                                  std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>());
  EXPECT_FALSE(second);
}

TEST(GrpcServe, StoppedServerReportsOnStdoutAndQueue) {
  auto server = StartSkeleton("127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  ErrorQueue errors;
  ::testing::internal::CaptureStdout();
  // Serve blocks until the server stops, so it gets its own thread. Nothing orders its start
  // before Shutdown, so the report has to come in either case.
  std::thread serving([&] { Serve(errors, *server); });
  server->Shutdown();
  const Error reported = errors.Receive();
  // The thread is joined before the captured output is taken, so that whatever Serve prints is
  // complete.
  serving.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(kServiceEnded) + "\n");
  EXPECT_EQ(reported.message(), kServingStopped);
}

class GrpcRunDeathTest : public ::testing::Test {
 protected:
  // In this style gtest runs the test binary anew for the child instead of continuing in a bare
  // fork, which is unreliable once a process has several threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The door as the service starts it, from the settings of its configuration, served until it stops.
void StartAndServe(ErrorQueue& errors, const config::Config& cfg) {
  auto settings = ReadDoorSettings(cfg);
  // Returning here would let the child survive, and EXPECT_EXIT would report that as a failure.
  if (!settings) return;
  auto server = StartConfigured(*settings, nullptr);
  Serve(errors, *server);
}

// EXPECT_EXIT compares the child's exit code and its stderr. The first pattern is anchored at both
// ends, so the fatal event must be the whole output; the second looks for the unusable port text
// within it.
TEST_F(GrpcRunDeathTest, ListenerFailureEndsTheProcessThroughAFatalEvent) {
  PortHolder holder;
  const std::string port = std::to_string(holder.port());
  ErrorQueue errors;
  // No message, only the error; the port differs in the re-run child, so it is matched loosely.
  EXPECT_EXIT(StartAndServe(errors, *GrpcConfig("127.0.0.1", port)), ::testing::ExitedWithCode(1),
              "^\\{\"level\":\"fatal\",\"error\":\"failed to listen on 127\\.0\\.0\\.1:[0-9]+\",\"time\":[0-9]+\\}\n$");
  EXPECT_EXIT(StartAndServe(errors, *GrpcConfig("127.0.0.1", "not-a-port")), ::testing::ExitedWithCode(1),
              "\"level\":\"fatal\",\"error\":\"failed to listen on 127\\.0\\.0\\.1:not-a-port\"");
}

}  // namespace
}  // namespace kindrel::grpc_server
