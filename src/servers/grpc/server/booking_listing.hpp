#pragma once

#include <cstddef>
#include <future>
#include <vector>

#include "internal/records.hpp"
#include "kindrel-api-types.pb.h"
#include "support/error.hpp"

namespace kindrel::grpc_server {

class KindrelServiceServerImpl;

// Converts stored bookings into wire bookings on the server's listing pool, at most `task_limit` at a
// time, each reading its driver's record for the driver's user and car. The future holds the
// bookings in the order their conversions finished. A booking whose driver row is gone is logged and
// left out; any other failure to read a driver fails the whole listing with that error, so a database
// fault is never answered as a shorter list.
//
// The work holds its own copies of everything it needs: a caller may stop waiting at any time, and
// the conversions then finish on their own with nobody taking the result.
std::future<Result<std::vector<::BookingKindrel>>> convertInternalBookingsToProto(
    const KindrelServiceServerImpl& server, std::vector<internal::Booking> bookings, size_t task_limit);

}  // namespace kindrel::grpc_server
