#pragma once

#include <cstdint>

namespace kindrel::grpc_server {

// The bytes a TCP socket has received so far (0 when the kernel does not say).
uint64_t BytesReceived(int fd);

// The bytes received that are still waiting to be read (0 when the kernel does not say).
uint64_t BytesUnread(int fd);

}  // namespace kindrel::grpc_server
