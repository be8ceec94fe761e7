#pragma once

#include <string>
#include <string_view>

#include "kindrel-api-types.pb.h"

namespace kindrel::grpc_server {

// The status text stored for a BookingKindrelStatus number: its name, or the decimal digits of a
// number that has none.
std::string BookingStatusText(int number);

// The number of the status named exactly `text` (case matters); any other text is CONFIRMED, so
// statuses written by outside operators ("confirmed", "5") still reach gRPC clients as a valid value.
::BookingKindrelStatus ConvertInternalToProtoBookingStatus(std::string_view text);

// The user type text for a UserType number: "driver", "passenger", or the decimal digits.
std::string UserTypeText(int number);

}  // namespace kindrel::grpc_server
