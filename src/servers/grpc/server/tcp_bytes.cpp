#include "servers/grpc/server/tcp_bytes.hpp"

// The kernel's tcp_info, which carries the byte counts; the C library's lacks them and cannot be
// included beside it.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kindrel::grpc_server {

// IPPROTO_TCP, which the kernel headers included here do not name.
constexpr int kTcpLevel = 6;

uint64_t BytesReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, kTcpLevel, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_bytes_received;
}

uint64_t BytesUnread(int fd) {
  int unread = 0;
  if (::ioctl(fd, SIOCINQ, &unread) != 0 || unread < 0) return 0;
  return static_cast<uint64_t>(unread);
}

}  // namespace kindrel::grpc_server
