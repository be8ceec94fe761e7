#pragma once

#include <string_view>

namespace kindrel::grpc_server {

// The texts callers of KindrelService see as status messages, and the server's own log and output lines.
inline constexpr std::string_view kMissingRequiredFields = "missing required fields";
inline constexpr std::string_view kEmptyBookingId = "empty booking ID";
inline constexpr std::string_view kIdAlreadyUsed = "ID is already used";
inline constexpr std::string_view kInvalidId = "invalid ID";
inline constexpr std::string_view kErrorGettingDriver = "Error getting driver";
inline constexpr std::string_view kServiceEnded = "gRPC service ended";
inline constexpr std::string_view kServingStopped = "grpc: the server stopped serving";
inline constexpr std::string_view kListenFailed = "failed to listen on ";
inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kContextDeadlineExceeded = "context deadline exceeded";

}  // namespace kindrel::grpc_server
