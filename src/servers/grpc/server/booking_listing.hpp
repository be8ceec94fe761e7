#pragma once

#include <cstddef>
#include <future>
#include <vector>

#include "internal/records.hpp"
#include "kindrel-api-types.pb.h"
#include "storage/storage.hpp"
#include "support/error.hpp"

namespace kindrel::grpc_server {

class KindrelServiceServerImpl;

// Converts stored bookings into wire bookings on the server's listing pool, reading the cars of
// their drivers together. The future holds the bookings in the storage's order. A booking whose
// driver row is gone is logged and left out; any other failure to read a driver fails the whole
// listing with that error, so a database fault is never answered as a shorter list.
//
// The work holds its own copies of everything it needs: a caller may stop waiting at any time, and
// the conversion then finishes on its own (holding the listing's turn) with nobody taking the result.
std::future<Result<std::vector<::BookingKindrel>>> convertInternalBookingsToProto(
    const KindrelServiceServerImpl& server, storage::HeldListing listing);

}  // namespace kindrel::grpc_server
