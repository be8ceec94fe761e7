#pragma once

#include <string>
#include <string_view>

#include "kindrel-api-types.pb.h"

namespace kindrel::grpc_server {

// The weekday text stored for a DayOfWeek number: "MON" ... "SUN", or the decimal digits of a number
// without a name (such as "2"), which matches no weekday in the journey search.
std::string DayOfWeekText(int number);

// The DayOfWeek number of the weekday named exactly `text`; any other text (a lower-case name too)
// is MON.
::DayOfWeek ConvertToProtoDayOfTheWeek(std::string_view text);

}  // namespace kindrel::grpc_server
