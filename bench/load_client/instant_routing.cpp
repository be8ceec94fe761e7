// A routing server that answers every request at once with the same route duration, so that a
// benchmark of booking creation measures the service and its database, never the routing.
//   kindrel_bench_routing PORT [SECONDS, default 600]
// Listens on 127.0.0.1:PORT and answers {"trip":{"summary":{"time":600}}} to every request. Each
// connection is served by a thread of its own and kept open for further requests, as a routing
// server keeps them, until the client closes it.

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The length a request announces for its body (the protobuf request has one), 0 when none.
size_t ContentLength(const std::string& head) {
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    constexpr std::string_view kName = "content-length:";
    if (head.size() - (at + 2) < kName.size() || strncasecmp(head.c_str() + at + 2, kName.data(), kName.size()) != 0)
      continue;
    return std::strtoul(head.c_str() + at + 2 + kName.size(), nullptr, 10);
  }
  return 0;
}

void Serve(int conn, const std::string& response) {
  char buf[8192];
  std::string seen;
  for (;;) {
    // One request: its headers, then as many body bytes as they announce.
    size_t end;
    while ((end = seen.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) {
        close(conn);
        return;
      }
      seen.append(buf, static_cast<size_t>(n));
    }
    const size_t request_size = end + 4 + ContentLength(seen.substr(0, end + 2));
    while (seen.size() < request_size) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) {
        close(conn);
        return;
      }
      seen.append(buf, static_cast<size_t>(n));
    }
    seen.erase(0, request_size);
    size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t n = write(conn, response.data() + sent, response.size() - sent);
      if (n <= 0) {
        close(conn);
        return;
      }
      sent += static_cast<size_t>(n);
    }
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
                               std::to_string(body.size()) + "\r\n\r\n" + body;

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
  for (;;) {
    const int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::thread(Serve, conn, std::cref(response)).detach();
  }
}
