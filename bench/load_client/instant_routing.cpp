// A routing server that answers every request at once with the same route duration, so that a
// benchmark of booking creation measures the service and its database, never the routing.
//   kindrel_bench_routing PORT [SECONDS, default 600]
// Listens on 127.0.0.1:PORT, answers {"trip":{"summary":{"time":600}}} and closes each connection.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 16;

void Serve(int listener, const std::string& response) {
  char buf[8192];
  for (;;) {
    const int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    // The request is read up to the end of its headers (a GET has no body), then answered.
    std::string seen;
    for (;;) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find("\r\n\r\n") != std::string::npos) break;
    }
    size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t n = write(conn, response.data() + sent, response.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(conn);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string seconds = argc > 2 ? argv[2] : "600";
  const std::string body = "{\"trip\":{\"summary\":{\"time\":" + seconds + "}}}";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1024) != 0) {
    std::perror("kindrel_bench_routing: listening");
    return 1;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(Serve, listener, std::cref(response));
  for (auto& w : workers) w.join();
  return 0;
}
