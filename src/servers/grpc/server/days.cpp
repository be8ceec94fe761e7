/*
 * Maps weekday numbers to texts and back through one table, so both directions know the same
 * names.
 */
#include "servers/grpc/server/days.hpp"

#include <array>
#include <utility>

namespace kindrel::grpc_server {

namespace {

constexpr std::array<std::pair<std::string_view, ::DayOfWeek>, 7> kDays{{
    {"MON", ::MON},
    {"TUE", ::TUE},
    {"WED", ::WED},
    {"THU", ::THU},
    {"FRI", ::FRI},
    {"SAT", ::SAT},
    {"SUN", ::SUN},
}};

// Not an error value: callers cannot tell an unknown text from a real "MON". Number 9, written as
// "9", comes back as MON.
constexpr ::DayOfWeek kDayOfUnknownText = ::MON;

}  // namespace

std::string DayOfWeekText(int number) {
  for (const auto& [name, value] : kDays) {
    if (value == number) return std::string(name);
  }
  return std::to_string(number);
}

::DayOfWeek ConvertToProtoDayOfTheWeek(std::string_view text) {
  for (const auto& [name, value] : kDays) {
    if (name == text) return value;
  }
  return kDayOfUnknownText;
}

}  // namespace kindrel::grpc_server
