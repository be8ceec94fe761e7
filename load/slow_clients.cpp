// Holds N connections open to the REST server for a given time: half of them idle (connected, nothing
// sent), half trickling a request header one byte a second that never ends. Reports how many the
// server still held open at the end.
//   kindrel_load_slow PORT CONNECTIONS SECONDS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]), count = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::fprintf(stderr, "connection %d failed\n", i);
      if (fd >= 0) ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  const std::string header = "GET /bookings?operator=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";
  std::vector<bool> open(fds.size(), true);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (size_t tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
    for (size_t i = 1; i < fds.size(); i += 2) {
      if (!open[i]) continue;
      char byte = tick < header.size() ? header[tick] : 'a';
      if (::send(fds[i], &byte, 1, MSG_NOSIGNAL) != 1) open[i] = false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A connection the server closed reads as end of stream at once.
  size_t idle_open = 0, trickling_open = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    pollfd p{fds[i], POLLIN, 0};
    bool closed = !open[i] || (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)));
    if (!closed) (i % 2 == 0 ? idle_open : trickling_open)++;
    ::close(fds[i]);
  }
  std::printf("slow connections: %zu opened; still open after %d s: idle %zu, trickling %zu\n", fds.size(), seconds,
              idle_open, trickling_open);
}
