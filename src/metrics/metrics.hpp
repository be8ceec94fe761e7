#pragma once

// The service's metrics, kept in one process-wide registry that the admin listener serves in the
// Prometheus text format. Every function may be called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace prometheus {
class Registry;
}

namespace kindrel::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// The front doors' label values.
inline constexpr std::string_view kRestDoor = "rest";
inline constexpr std::string_view kGrpcDoor = "grpc";

// The route label of every gRPC call to a method that no service of the server declares, so that
// names made up by a client cost no series each.
inline constexpr std::string_view kUnknownRoute = "unknown";

// One answered request: the door, its route (REST route name or gRPC method path), its status
// (HTTP status code or gRPC status name) and how long it took.
void ObserveRequest(std::string_view door, std::string_view route, std::string_view status,
                    std::chrono::nanoseconds elapsed);

// One request to the routing server; `outcome` is one of the constants below.
inline constexpr std::string_view kRoutingAnswered = "answered";
inline constexpr std::string_view kRoutingUndecodable = "undecodable";
inline constexpr std::string_view kRoutingFailed = "failed";
void ObserveRoutingCall(std::string_view outcome, std::chrono::nanoseconds elapsed);

// One driver search: the driver rows it read and the drivers it gave back.
void ObserveSearch(uint64_t rows_read, uint64_t drivers_returned);

// The database connection pool as it stands: connections open, leased, callers waiting for one,
// and the bound.
struct PoolState {
  size_t open = 0;
  size_t in_use = 0;
  size_t waiting = 0;
  size_t max = 0;
};
void SetPoolState(const PoolState& state);

// Whether the service is ready to take requests (as the readiness check last found it).
void SetReady(bool ready);

// Whether a front door can accept connections now (it cannot while the process has no descriptor
// left); a door never set counts as accepting. Shown as kindrel_door_accepting{door}.
void SetDoorAccepting(std::string_view door, bool accepting);
// The first door that cannot accept now, if any.
std::optional<std::string> DoorNotAccepting();

// One connection a door closed because it flooded it (started calls faster than any honest client).
void CountFloodClosed(std::string_view door);
// The process-wide registry, for a module that keeps metrics of its own (built on first use, never
// destroyed).
prometheus::Registry& Registry();

// Every metric in the Prometheus text exposition format.
std::string TextExposition();

}  // namespace kindrel::metrics
