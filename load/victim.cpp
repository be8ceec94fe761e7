// An honest client beside a flood: every 250 ms a gRPC call on a fresh connection (a booking read)
// and a REST read of the same booking, each with a 5 s deadline. Prints, for each door, the calls
// made, those not answered as expected, and the 50th and 99th percentile and the worst latency.
//   kindrel_load_victim GRPC_PORT REST_PORT API_KEY OPERATOR BOOKING_ID SECONDS
//   kindrel_load_victim once GRPC_PORT BOOKING_ID     one call: "answered in <ms> ms", or status 1

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kindrel-api.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
  std::vector<double> ms;
  int failed = 0;
  std::map<int, int> codes;  // gRPC status codes of the failed calls
  void Print(const char* door) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::string failures;
    for (const auto& [code, count] : codes) {
      char text[32];
      std::snprintf(text, sizeof text, " %d=%d", code, count);
      failures.append(text);
    }
    std::printf("victim %s: calls %zu, failed %d, p50 %.1f ms, p99 %.1f ms, max %.1f ms%s%s\n", door, ms.size(), failed,
                at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(), failures.empty() ? "" : ", failed with status",
                failures.c_str());
  }
};

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The call's status code (0: answered).
int GrpcRead(int port, const std::string& booking, int n) {
  ::grpc::ChannelArguments args;
  args.SetInt("kindrel.victim.call", n);  // a channel of its own: a fresh connection every call
  auto channel =
      ::grpc::CreateCustomChannel("ipv4:127.0.0.1:" + std::to_string(port), ::grpc::InsecureChannelCredentials(), args);
  auto stub = ::KindrelService::NewStub(channel);
  ::grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  ::GetBookingKindrelRequest request;
  request.set_booking_id(booking);
  ::GetBookingKindrelResponse response;
  return stub->GetBookingKindrel(&context, request, &response).error_code();
}

bool RestRead(int port, const std::string& key, const std::string& op, const std::string& booking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /bookings/" + booking + "?operator=" + op +
                                " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + key +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ok = n > 12 && std::string_view(buf, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "once") {
    const auto t = Clock::now();
    if (GrpcRead(std::atoi(argv[2]), argv[3], 0) != 0) return 1;
    std::printf("answered in %.1f ms\n", Since(t));
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s GRPC_PORT REST_PORT API_KEY OPERATOR BOOKING_ID SECONDS\n", argv[0]);
    return 2;
  }
  const int grpc_port = std::atoi(argv[1]), rest_port = std::atoi(argv[2]);
  const std::string key = argv[3], op = argv[4], booking = argv[5];
  const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[6]));
  Tally grpc, rest;
  std::thread rest_thread([&] {
    for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(250)) {
      std::this_thread::sleep_until(next);
      const auto t = Clock::now();
      const bool ok = RestRead(rest_port, key, op, booking);
      rest.ms.push_back(Since(t));
      rest.failed += !ok;
    }
  });
  int n = 0;
  for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(250)) {
    std::this_thread::sleep_until(next);
    const auto t = Clock::now();
    const int code = GrpcRead(grpc_port, booking, ++n);
    grpc.ms.push_back(Since(t));
    grpc.failed += code != 0;
    if (code != 0) ++grpc.codes[code];
  }
  rest_thread.join();
  grpc.Print("grpc");
  rest.Print("rest");
  return 0;
}
