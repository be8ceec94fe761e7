// What the gRPC door refuses before any service method runs: connections past its caps or without
// an HTTP/2 preface, connections that start calls faster than any client, calls without the bearer
// token, TLS clients without a certificate; and how it recovers once descriptors are free again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fixtures/test_certificate.hpp"
#include "health_check.grpc.pb.h"
#include "metrics/metrics.hpp"
#include "servers/grpc/proto/unimplemented_server.hpp"
#include "servers/grpc/server/acceptor.hpp"
#include "servers/grpc/server/server.hpp"
#include "servers/grpc/server/token_guard.hpp"

namespace kindrel::grpc_server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::unique_ptr<GrpcServer> StartWith(const GrpcLimits& limits, std::unique_ptr<::grpc::Service> service = nullptr,
                                      std::shared_ptr<::grpc::ServerCredentials> credentials = nullptr) {
  if (!service) service = std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>();
  auto started = GrpcServer::Start("127.0.0.1:0", std::move(service), limits, std::move(credentials));
  EXPECT_TRUE(started) << started.error().message();
  return started ? std::move(*started) : nullptr;
}

::grpc::Status HealthCheck(const std::shared_ptr<::grpc::Channel>& channel) {
  auto health = ::grpc::health::v1::Health::NewStub(channel);
  ::grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  ::grpc::health::v1::HealthCheckResponse response;
  return health->Check(&context, {}, &response);
}

std::shared_ptr<::grpc::Channel> FreshChannel(int port, int n = 0) {
  ::grpc::ChannelArguments args;
  args.SetInt("kindrel.test.channel", n);  // a connection of its own
  return ::grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), ::grpc::InsecureChannelCredentials(), args);
}

int RawConnection(int port, std::string_view send = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (!send.empty()) {
    EXPECT_EQ(::send(fd, send.data(), send.size(), MSG_NOSIGNAL), ssize_t(send.size()));
  }
  return fd;
}

// Whether the server closes the connection within `within` (it may send frames first).
bool ClosedByServer(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds within = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(DoorGuard, LimitsReadFromTheConfigurationOverTheDefaults) {
  auto cfg = config::ParseConfig(
      "services:\n  grpc:\n    max_memory_bytes: 1048576\n    max_metadata_bytes: 4096\n"
      "    max_receive_message_bytes: 1000\n    max_send_message_bytes: 2000\n    max_connection_idle: 1.5\n"
      "    max_connection_age: 60\n    max_connection_age_grace: 2\n    handshake_timeout: 0.25\n"
      "    max_connections: 10\n    max_connections_per_peer: 3\n    max_calls_per_connection_per_second: 7\n"
      "    max_bytes_without_progress: 1234\n",
      "yaml");
  ASSERT_TRUE(cfg);
  const GrpcLimits set = ReadGrpcLimits(*cfg);
  EXPECT_EQ(set.max_memory_bytes, 1048576u);
  EXPECT_EQ(set.max_metadata_bytes, 4096);
  EXPECT_EQ(set.max_receive_message_bytes, 1000);
  EXPECT_EQ(set.max_send_message_bytes, 2000);
  EXPECT_EQ(set.max_connection_idle, 1500ms);
  EXPECT_EQ(set.max_connection_age, 60s);
  EXPECT_EQ(set.max_connection_age_grace, 2s);
  EXPECT_EQ(set.handshake_timeout, 250ms);
  EXPECT_EQ(set.max_connections, 10u);
  EXPECT_EQ(set.max_connections_per_peer, 3u);
  EXPECT_EQ(set.max_calls_per_connection_per_second, 7u);
  EXPECT_EQ(set.max_bytes_without_progress, 1234u);

  auto unusable =
      config::ParseConfig("services:\n  grpc:\n    max_metadata_bytes: -1\n    handshake_timeout: x\n", "yaml");
  ASSERT_TRUE(unusable);
  const GrpcLimits kept = ReadGrpcLimits(*unusable);
  EXPECT_EQ(kept.max_metadata_bytes, GrpcLimits{}.max_metadata_bytes);
  EXPECT_EQ(kept.handshake_timeout, GrpcLimits{}.handshake_timeout);
}

TEST(DoorGuard, ConnectionsPastThePeerCapAreClosedUntilOneCloses) {
  GrpcLimits limits;
  limits.max_connections_per_peer = 2;
  auto server = StartWith(limits);
  ASSERT_NE(server, nullptr);
  const int a = RawConnection(server->Port(), kPreface);
  const int b = RawConnection(server->Port(), kPreface);
  ASSERT_TRUE(WaitFor([&] { return server->Listener()->Counts().accepted == 2; }));
  const int c = RawConnection(server->Port(), kPreface);
  EXPECT_TRUE(ClosedByServer(c, 10s));
  EXPECT_EQ(server->Listener()->Counts().refused_over_cap, 1u);
  ::close(c);
  ::close(a);
  // Once the runtime has closed one, a new connection is taken again.
  EXPECT_TRUE(WaitFor([&] { return server->Listener()->Counts().open < 2; }));
  EXPECT_TRUE(HealthCheck(FreshChannel(server->Port())).ok());
  ::close(b);
}

TEST(DoorGuard, ConnectionsWithoutAPrefaceAreClosed) {
  GrpcLimits limits;
  limits.handshake_timeout = 200ms;
  auto server = StartWith(limits);
  ASSERT_NE(server, nullptr);
  const int silent = RawConnection(server->Port());
  const int half = RawConnection(server->Port(), kPreface.substr(0, 10));
  const int http1 = RawConnection(server->Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int fd : {silent, half, http1}) {
    EXPECT_TRUE(ClosedByServer(fd, 10s));
    ::close(fd);
  }
  // The listener counts each one just after closing it.
  EXPECT_TRUE(WaitFor([&] { return server->Listener()->Counts().closed_no_preface == 3; }));
  EXPECT_EQ(server->Listener()->Counts().accepted, 0u);
  EXPECT_TRUE(HealthCheck(FreshChannel(server->Port())).ok());
}

double FloodClosedCount() {
  const std::string text = metrics::TextExposition();
  const std::string series = "kindrel_flood_connections_closed_total{door=\"grpc\"} ";
  const size_t at = text.find(series);
  return at == std::string::npos ? 0 : std::stod(text.substr(at + series.size()));
}

TEST(DoorGuard, AConnectionStartingCallsTooFastIsShutDown) {
  GrpcLimits limits;
  limits.max_calls_per_connection_per_second = 20;
  auto server = StartWith(limits);
  ASSERT_NE(server, nullptr);
  const double closed_before = FloodClosedCount();
  auto channel = FreshChannel(server->Port());
  // However slow the machine, a few hundred calls back to back go past 20 in a second or so.
  for (int i = 0; i < 2000 && FloodClosedCount() == closed_before; ++i) (void)HealthCheck(channel);
  EXPECT_EQ(FloodClosedCount(), closed_before + 1);
  // A client that calls at an honest pace on a new connection is served.
  EXPECT_TRUE(HealthCheck(FreshChannel(server->Port(), 1)).ok());
}

// An HTTP/2 frame: its 9-byte head, then `payload`.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string out;
  const auto n = static_cast<uint32_t>(payload.size());
  for (uint32_t byte :
       {n >> 16, n >> 8, n, uint32_t{type}, uint32_t{flags}, stream >> 24, stream >> 16, stream >> 8, stream})
    out.push_back(static_cast<char>(byte & 0xff));
  out.append(payload);
  return out;
}

TEST(DoorGuard, AHeaderBlockThatNeverEndsIsShutDown) {
  GrpcLimits limits;
  limits.max_receive_message_bytes = 1000;
  limits.max_metadata_bytes = 4096;
  // Past the bound on bytes without progress; and with a bound it would take too long to reach, once
  // what it sends piles up unread, as the runtime reads the growing block ever more slowly.
  for (const uint64_t bound : {uint64_t{256} << 10, uint64_t{1} << 30}) {
    limits.max_bytes_without_progress = bound;
    auto server = StartWith(limits);
    ASSERT_NE(server, nullptr);
    const double closed_before = FloodClosedCount();
    // HEADERS without END_HEADERS holding the start of a value announced 127 + 2^28 bytes long, then
    // CONTINUATION frames of it until the server cuts the connection off (64 MB at most).
    const std::string block("\x00\x07x-flood\x7f\x80\x80\x80\x80\x01", 15);
    const int fd = RawConnection(server->Port(), std::string(kPreface) + Frame(4, 0, 0, {}) + Frame(1, 0, 1, block));
    const std::string chunk = Frame(9, 0, 1, std::string(16384, 'a'));
    bool cut = false;
    for (int i = 0; i < 4096 && !cut; ++i) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) break;  // no longer read: shut down, or about to be
      cut = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0;
    }
    EXPECT_TRUE(cut || ClosedByServer(fd, 20s)) << bound;
    ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return FloodClosedCount() == closed_before + 1; })) << bound;
  }
  limits.max_bytes_without_progress = 256 << 10;
  // Calls that carry as much, each reading its message, are answered on one connection.
  limits.max_receive_message_bytes = 200 << 10;
  auto honest = StartWith(limits);
  ASSERT_NE(honest, nullptr);
  auto channel = FreshChannel(honest->Port());
  auto health = ::grpc::health::v1::Health::NewStub(channel);
  for (int i = 0; i < 8; ++i) {
    ::grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    ::grpc::health::v1::HealthCheckRequest request;
    request.set_service(std::string(150 << 10, 's'));
    ::grpc::health::v1::HealthCheckResponse response;
    // The health service refuses so long a name: an answer, not a connection cut off.
    EXPECT_EQ(health->Check(&context, request, &response).error_code(), ::grpc::StatusCode::INVALID_ARGUMENT) << i;
  }
}

TEST(DoorGuard, APrefaceSentInPartsIsWaitedFor) {
  auto server = StartWith({});
  ASSERT_NE(server, nullptr);
  const int fd = RawConnection(server->Port(), kPreface.substr(0, 10));
  ASSERT_TRUE(WaitFor([&] { return server->Listener()->Counts().awaiting_preface == 1; }));
  std::this_thread::sleep_for(50ms);  // the listener looks at the part that came a few times
  const std::string rest = std::string(kPreface.substr(10)) + Frame(4, 0, 0, {});
  ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
  EXPECT_TRUE(WaitFor([&] { return server->Listener()->Counts().accepted == 1; }));
  EXPECT_EQ(server->Listener()->Counts().closed_no_preface, 0u);
  ::close(fd);
}

TEST(DoorGuard, AcceptsAgainOnceDescriptorsAreFree) {
  auto server = StartWith({});
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(HealthCheck(FreshChannel(server->Port())).ok());
  // The client's socket is made first; then every descriptor left is taken.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(WaitFor([] { return metrics::DoorNotAccepting() == std::string(metrics::kGrpcDoor); }));
  EXPECT_NE(metrics::TextExposition().find("kindrel_door_accepting{door=\"grpc\"} 0"), std::string::npos);
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(WaitFor([] { return !metrics::DoorNotAccepting().has_value(); }));
  EXPECT_GE(server->Listener()->Counts().descriptor_waits, 1u);
  ::close(client);
  EXPECT_TRUE(HealthCheck(FreshChannel(server->Port(), 1)).ok());
}

TEST(DoorGuard, OutOfDescriptorsConnectionsWithoutAPrefaceMakeRoom) {
  GrpcLimits limits;
  limits.handshake_timeout = 600s;  // they would hold their descriptors for the whole test
  auto server = StartWith(limits);
  ASSERT_NE(server, nullptr);
  // Connections that send nothing, all taken by the listener; then every descriptor left is taken.
  // The honest client's socket is made first.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  constexpr size_t kSilent = 200;
  std::vector<int> silent;
  for (size_t i = 0; i < kSilent; ++i) silent.push_back(RawConnection(server->Port()));
  ASSERT_TRUE(WaitFor([&] { return server->Listener()->Counts().awaiting_preface == kSilent; }));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(client, kPreface.data(), kPreface.size(), MSG_NOSIGNAL), ssize_t(kPreface.size()));
  // The listener closes the oldest silent ones and takes the client's connection.
  EXPECT_TRUE(WaitFor([&] { return server->Listener()->Counts().accepted == 1; }));
  const AcceptCounts counts = server->Listener()->Counts();
  EXPECT_GE(counts.closed_no_preface, 1u);
  EXPECT_EQ(counts.closed_no_preface + counts.awaiting_preface, kSilent);
  EXPECT_TRUE(ClosedByServer(silent.front(), 10s));
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(HealthCheck(FreshChannel(server->Port(), 1)).ok());
  for (int fd : silent) ::close(fd);
  ::close(client);
}

TEST(DoorGuard, AClosedListenerClosesTheConnectionsStillWithoutAPreface) {
  GrpcLimits limits;
  limits.handshake_timeout = 600s;
  auto server = StartWith(limits);
  ASSERT_NE(server, nullptr);
  const std::vector<int> waiting = {RawConnection(server->Port()), RawConnection(server->Port()),
                                    RawConnection(server->Port(), kPreface.substr(0, 10))};
  ASSERT_TRUE(WaitFor([&] { return server->Listener()->Counts().awaiting_preface == waiting.size(); }));
  server.reset();
  for (int fd : waiting) {
    EXPECT_TRUE(ClosedByServer(fd, 10s));
    ::close(fd);
  }
}

TEST(DoorGuard, KindrelServiceAnswersOnlyCallsCarryingTheToken) {
  auto server =
      StartWith({}, GuardedByToken(std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>(), "s3cret"));
  ASSERT_NE(server, nullptr);
  auto channel = FreshChannel(server->Port());
  auto stub = ::KindrelService::NewStub(channel);
  const struct {
    std::vector<std::string> authorization;
    ::grpc::StatusCode want;
  } cases[] = {
      {{}, ::grpc::StatusCode::UNAUTHENTICATED},
      {{"Bearer wrong!"}, ::grpc::StatusCode::UNAUTHENTICATED},
      {{"Bearer s3cre"}, ::grpc::StatusCode::UNAUTHENTICATED},
      {{"s3cret"}, ::grpc::StatusCode::UNAUTHENTICATED},
      {{"Bearer s3cret", "Bearer wrong"}, ::grpc::StatusCode::UNAUTHENTICATED},
      // Through to the service, whose skeleton answers UNIMPLEMENTED.
      {{"Bearer s3cret"}, ::grpc::StatusCode::UNIMPLEMENTED},
  };
  for (const auto& c : cases) {
    ::grpc::ClientContext context;
    for (const auto& value : c.authorization) context.AddMetadata("authorization", value);
    ::GetBookingKindrelResponse response;
    const auto status = stub->GetBookingKindrel(&context, {}, &response);
    EXPECT_EQ(status.error_code(), c.want) << (c.authorization.empty() ? "" : c.authorization[0]);
    if (c.want == ::grpc::StatusCode::UNAUTHENTICATED) {
      EXPECT_EQ(status.error_message(), kTokenRefused);
    }
  }
  // Health checking needs no token: a supervisor probes without secrets.
  EXPECT_TRUE(HealthCheck(channel).ok());
}

TEST(DoorGuard, ClientCertificatesAreRequiredWithAClientAuthority) {
  testing::TestCertificate server_cert, client_cert;
  auto cfg = config::ParseConfig(
      "services:\n  grpc:\n    ip: 127.0.0.1\n    port: '0'\n    tls:\n"
      "      certificate_file: '" +
          server_cert.certificate_file() + "'\n      private_key_file: '" + server_cert.private_key_file() +
          "'\n      client_ca_file: '" + client_cert.certificate_file() + "'\n",
      "yaml");
  ASSERT_TRUE(cfg);
  auto settings = ReadDoorSettings(*cfg);
  ASSERT_TRUE(settings) << settings.error().message();
  auto server = StartWith(settings->limits, nullptr, settings->credentials);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Listener(), nullptr);  // with TLS the runtime listens itself
  // An address, not a name: no resolver runs (the runtime's own keeps a few bytes for good), and the
  // certificate is still checked for "localhost".
  const std::string target = "127.0.0.1:" + std::to_string(server->Port());
  ::grpc::ChannelArguments as_localhost;
  as_localhost.SetSslTargetNameOverride("localhost");

  ::grpc::SslCredentialsOptions without;
  without.pem_root_certs = server_cert.certificate_pem();
  EXPECT_FALSE(HealthCheck(::grpc::CreateCustomChannel(target, ::grpc::SslCredentials(without), as_localhost)).ok());

  ::grpc::SslCredentialsOptions with = without;
  with.pem_cert_chain = client_cert.certificate_pem();
  with.pem_private_key = client_cert.private_key_pem();
  EXPECT_TRUE(HealthCheck(::grpc::CreateCustomChannel(target, ::grpc::SslCredentials(with), as_localhost)).ok());
}

TEST(DoorGuard, AClientAuthorityNeedsTlsAndAReadableFile) {
  testing::TestCertificate cert;
  const std::string identity = "      certificate_file: '" + cert.certificate_file() + "'\n      private_key_file: '" +
                               cert.private_key_file() + "'\n";
  const struct {
    std::string tls;
    std::string want;
  } cases[] = {
      {"      client_ca_file: '" + cert.certificate_file() + "'\n",
       std::string(kClientCaKey) + std::string(kClientCaWithoutTls)},
      {identity + "      client_ca_file: '" + cert.dir() + "/missing.pem'\n",
       std::string(kClientCaUnreadable) + cert.dir() + "/missing.pem"},
      {identity + "      client_ca_file: '" + cert.private_key_file() + "'\n",
       std::string(kClientCaUnreadable) + cert.private_key_file()},
  };
  for (const auto& c : cases) {
    auto cfg = config::ParseConfig("services:\n  grpc:\n    tls:\n" + c.tls, "yaml");
    ASSERT_TRUE(cfg) << c.tls;
    auto settings = ReadDoorSettings(*cfg);
    ASSERT_FALSE(settings) << c.tls;
    EXPECT_EQ(settings.error().message(), c.want);
  }
}

}  // namespace
}  // namespace kindrel::grpc_server
