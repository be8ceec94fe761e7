#include "servers/grpc/server/runtime_threads.hpp"

#include <grpc/grpc.h>

// The runtime's executor: a pool of up to two threads per core. A thread waiting on a completion
// queue that already has its event hands the transport's pending work to that pool, so a call wakes
// one more thread and the pool, once grown under a load, keeps every thread (each with its own
// malloc arena and stack) for the life of the process. Without the pool that work runs on the
// thread that makes it. Its switch is no public interface; it is declared here as the library
// exports it.
namespace grpc_core {
class Executor {
 public:
  static void SetThreadingAll(bool threaded);
};
}  // namespace grpc_core

namespace kindrel::grpc_server {

void KeepRuntimeWorkInline() {
  grpc_init();
  grpc_core::Executor::SetThreadingAll(false);
}

}  // namespace kindrel::grpc_server
