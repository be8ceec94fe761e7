// The values the handler refuses before anything is written, whichever door they come through.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler/record_checks.hpp"
#include "internal/feature.hpp"
#include "support/clock.hpp"

namespace kindrel::handler {
namespace {

using namespace std::string_literals;

// Baseline driver that CheckDriver accepts as it stands, which the "as published" row confirms. A
// row's change is applied on top of it, so a refusal can be put down to that change alone. An
// invalid value added here would fail the accepted rows and could hide the error another row
// expects.
internal::Driver Regular() {
  internal::Driver d;
  d.Driver_departure_address = internal::NewPoint(45.19, 5.72, "Grenoble");
  d.Radius = 5;
  d.User = {"id", "op", "alias", "", "", 0, "", "", false};
  d.AvailabilitiesType = std::string(internal::kRegular);
  // Rows edit RegularAvailabilities[0] directly, so this list must keep at least one slot, and its
  // times must stay readable.
  d.RegularAvailabilities = {{"MON", "9:00 AM", "10:00 AM"}};
  return d;
}

// Booking counterpart of Regular(). Both addresses are in range, so a row that spoils just one of
// them shows that this end is checked in its own right.
internal::BookingRequest Booking() {
  internal::BookingRequest b;
  b.ID = "b";
  b.Passenger_id = "p";
  b.Driver_id = "d";
  b.Status = "CONFIRMED";
  b.Operator = "op";
  b.Departure_address = internal::NewPoint(45.19, 5.72, "from");
  b.Destination_address = internal::NewPoint(45.2, 5.8, "to");
  return b;
}

// Takes the expected message from the parser itself, so the rows test that CheckDriver passes that
// message on unchanged. The text must be one that fails to parse, because error() is read without
// looking at the result first.
std::string TimeError(const char* text) { return clock::ParseKitchen(text).error().message(); }

// The latitude limit is inclusive: 90 passes and -90.5 does not. NaN compares false against both
// bounds, so a test for "below minimum or above maximum" would let it through. The NUL rows need
// the s suffix: "ab\0cd"s holds five characters, while a plain literal converted to a string would
// stop at "ab".
TEST(RecordChecks, DriversTheSearchCouldNotReadAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(internal::Driver&)> change;
    std::string error;  // empty: accepted
  } cases[] = {
      {"as published", [](auto&) {}, ""},
      {"start time garbage", [](auto& d) { d.RegularAvailabilities[0].StartTime = "garbage"; }, TimeError("garbage")},
      {"end time without AM", [](auto& d) { d.RegularAvailabilities[0].EndTime = "10:00"; }, TimeError("10:00")},
      {"second slot",
       [](auto& d) {
         // The first slot stays valid, so the refusal shows that checking goes on past it. Two
         // slots are still under the cap of 3, which keeps the count error out of the way.
         d.RegularAvailabilities.push_back({"TUE", "9:00 AM", "13:00 PM"});
       },
       TimeError("13:00 PM")},
      {"day is not read by the time reader", [](auto& d) { d.RegularAvailabilities[0].DayOfWeek = "Funday"; }, ""},
      {"dated slot",
       [](auto& d) {
         // The type has to change along with the list, since it selects which slots are checked.
         // The start time is readable, so the expected error can only come from "noon".
         d.AvailabilitiesType = std::string(internal::kPunctual);
         d.PunctualAvailabilities = {{1700000000, "9:00 AM", "noon"}};
       },
       TimeError("noon")},
      {"other type's slots are not stored",
       [](auto& d) {
         // The type is still kRegular here, so the unreadable "x" and "y" must not cause a
         // refusal.
         d.PunctualAvailabilities = {{1, "x", "y"}};
       },
       ""},
      {"latitude 1e308", [](auto& d) { d.Driver_departure_address = internal::NewPoint(1e308, 5, "a"); },
       std::string(kLatitudeOutOfRange)},
      {"latitude -90.5", [](auto& d) { d.Driver_departure_address = internal::NewPoint(-90.5, 5, "a"); },
       std::string(kLatitudeOutOfRange)},
      {"latitude 90", [](auto& d) { d.Driver_departure_address = internal::NewPoint(90, 5, "a"); }, ""},
      {"longitude 180.1", [](auto& d) { d.Driver_departure_address = internal::NewPoint(45, 180.1, "a"); },
       std::string(kLongitudeOutOfRange)},
      {"longitude infinite", [&](auto& d) { d.Driver_departure_address = internal::NewPoint(45, -inf, "a"); },
       std::string(kLongitudeOutOfRange)},
      {"latitude NaN", [](auto& d) { d.Driver_departure_address = internal::NewPoint(std::nan(""), 5, "a"); },
       std::string(kLatitudeOutOfRange)},
      {"NUL in alias", [](auto& d) { d.User.Alias = "ab\0cd"s; }, "alias holds a NUL character"},
      {"NUL in address", [](auto& d) { d.Driver_departure_address = internal::NewPoint(45, 5, "a\0b"s); },
       "address holds a NUL character"},
      {"NUL in car", [](auto& d) { d.Car.Brand = "\0"s; }, "brand holds a NUL character"},
      {"NUL in day", [](auto& d) { d.RegularAvailabilities[0].DayOfWeek = "MON\0"s; },
       "dayOfWeek holds a NUL character"},
      {"NUL in time", [](auto& d) { d.RegularAvailabilities[0].StartTime = "9:00 AM\0x"s; },
       "startTime holds a NUL character"},
      {"slots at the cap", [](auto& d) { d.RegularAvailabilities.resize(3, d.RegularAvailabilities[0]); }, ""},
      {"slots past the cap", [](auto& d) { d.RegularAvailabilities.resize(4, d.RegularAvailabilities[0]); },
       "a driver has at most 3 availabilities"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one row's damage does not carry into the next.
    internal::Driver d = Regular();
    c.change(d);
    // The 3 is the cap on availabilities that the last two rows probe: three slots pass, four are
    // refused.
    auto checked = CheckDriver(d, 3);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below read error(), which needs a failed
    // result. A wrongly accepted row therefore ends the test, and later rows do not run.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), c.error) << c.name;
    EXPECT_EQ(checked.error().code(), ErrorCode::kInvalidArgument) << c.name;
  }
  // Pins the wording itself. The rows compare against TimeError, so they would still pass if the
  // parser's message changed.
  EXPECT_EQ(TimeError("garbage"), "parsing time \"garbage\" as \"3:04 PM\": cannot parse \"garbage\" as \"3\"");
}

TEST(RecordChecks, BookingsAndPassengers) {
  struct Case {
    const char* name;
    std::function<void(internal::BookingRequest&)> change;
    std::string error;
  } cases[] = {
      {"as requested", [](auto&) {}, ""},
      {"departure latitude", [](auto& b) { b.Departure_address = internal::NewPoint(1e308, 5, "a"); },
       std::string(kLatitudeOutOfRange)},
      {"destination longitude", [](auto& b) { b.Destination_address = internal::NewPoint(45, 200, "a"); },
       std::string(kLongitudeOutOfRange)},
      {"NUL in id", [](auto& b) { b.ID = "x\0y"s; }, "id holds a NUL character"},
      {"NUL in status", [](auto& b) { b.Status = "OK\0"s; }, "status holds a NUL character"},
      {"NUL in destination", [](auto& b) { b.Destination_address = internal::NewPoint(45, 5, "\0"s); },
       "destination_address holds a NUL character"},
  };
  // Same scheme as the driver loop, but only the message is compared, not the error code.
  for (const auto& c : cases) {
    internal::BookingRequest b = Booking();
    c.change(b);
    auto checked = CheckBookingRequest(b);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), c.error) << c.name;
  }
  internal::Passenger p;
  // The string is two characters long, so this covers a NUL in last position, where C-style
  // handling would miss it.
  p.User.LastName = "a\0"s;
  EXPECT_EQ(CheckPassenger(p).error().message(), "lastName holds a NUL character");
  // Replacing the one bad value makes the same passenger acceptable, so the other fields, left at
  // their defaults, are no ground for refusal.
  p.User.LastName = "a";
  EXPECT_TRUE(CheckPassenger(p));
}

}  // namespace
}  // namespace kindrel::handler
