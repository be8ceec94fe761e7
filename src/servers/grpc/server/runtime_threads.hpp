#pragma once

namespace kindrel::grpc_server {

// Has the gRPC runtime run on the thread at hand the work it would otherwise hand to its executor's
// threads. Call once, before any channel or server exists: the runtime stays initialised from then
// on, since initialising it again would start those threads again.
void KeepRuntimeWorkInline();

}  // namespace kindrel::grpc_server
