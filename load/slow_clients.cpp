// Hostile REST clients: holds N connections to the REST server for a given time and reports what the
// server did with them.
//   kindrel_load_slow PORT CONNECTIONS SECONDS [MODE]
// MODE "mixed" (default): half idle (connected, nothing sent), half trickling a request header one
// byte a second that never ends; "idle": all idle; "trickle": all trickling; "oversized": each sends
// one request with a 70,000-byte header field and reads the answer's status line.
// Reports how many connections the server had closed by the end, and for "oversized" the statuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A connection the server closed reads as end of stream (or an error) at once.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The status of the first answer on `fd` (0 when the connection closed first, -1 after 10 s).
int FirstStatus(int fd) {
  std::string got;
  char chunk[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return -1;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
}

void Oversized(int port, int count) {
  const std::string request =
      "GET /bookings?operator=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Oversized: " + std::string(70000, 'a') + "\r\n\r\n";
  std::map<int, int> statuses;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) {
      statuses[0]++;
      continue;
    }
    std::thread sender([&] { SendAll(fd, request); });
    statuses[FirstStatus(fd)]++;
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("oversized requests: %d in %.1f s; statuses:", count, seconds);
  for (auto [s, n] : statuses) std::printf(" %d=%d", s, n);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS [mixed|idle|trickle|oversized]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]), count = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
  const std::string mode = argc > 4 ? argv[4] : "mixed";
  // Floods past the server's connection cap need descriptors of their own.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (mode == "oversized") {
    Oversized(port, count);
    return 0;
  }
  std::vector<int> fds;
  std::vector<bool> trickling;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) {
      std::fprintf(stderr, "connection %d failed\n", i);
      continue;
    }
    fds.push_back(fd);
    trickling.push_back(mode == "trickle" || (mode == "mixed" && i % 2 == 1));
  }
  const std::string header = "GET /bookings?operator=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";
  std::vector<bool> open(fds.size(), true);
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::seconds(seconds);
  double all_closed_at = -1;
  for (size_t tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
    size_t still_open = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (open[i] && ClosedByServer(fds[i])) open[i] = false;
      if (open[i] && trickling[i]) {
        char byte = tick < header.size() ? header[tick] : 'a';
        if (::send(fds[i], &byte, 1, MSG_NOSIGNAL) != 1) open[i] = false;
      }
      still_open += open[i];
    }
    if (still_open == 0 && all_closed_at < 0 && !fds.empty())
      all_closed_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  size_t idle_open = 0, trickling_open = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (open[i] && !ClosedByServer(fds[i])) (trickling[i] ? trickling_open : idle_open)++;
    ::close(fds[i]);
  }
  std::printf("slow connections: %zu opened; still open after %d s: idle %zu, trickling %zu", fds.size(), seconds,
              idle_open, trickling_open);
  if (all_closed_at >= 0) std::printf("; all closed by the server within %.0f s", all_closed_at);
  std::printf("\n");
}
