/*
 * Wraps a handler so that each request it finishes is timed, logged and counted under one route
 * name.
 */
#include "interoperability/kindrel-api/server/openapi/logger.hpp"

#include <utility>

#include "metrics/metrics.hpp"

namespace kindrel::openapi {

HandlerFunc Logger(HandlerFunc inner, std::string name) {
  return [inner = std::move(inner), name = std::move(name)](ResponseWriter& w, Request& r) {
    auto start = std::chrono::steady_clock::now();
    inner(w, r);
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Filled only after `inner` has returned, because the status and body size are final only then
    // and the request ID may be set further in. The log and the metrics share the same `elapsed`.
    logging::AccessRecord record;
    record.door = metrics::kRestDoor;
    record.method = r.method;
    record.target = r.request_uri;
    record.route = name;
    record.elapsed = elapsed;
    record.http_status = w.status;
    record.client = r.remote_address;
    record.bytes = w.body.size();
    record.request_id = r.request_id;
    logging::Access(record);
    metrics::ObserveRequest(metrics::kRestDoor, name, std::to_string(w.status), elapsed);
  };
}

}  // namespace kindrel::openapi
