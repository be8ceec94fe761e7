// The status, user type and weekday tables, both ways.
#include <gtest/gtest.h>

#include "servers/grpc/server/booking_status.hpp"
#include "servers/grpc/server/days.hpp"

namespace kindrel::grpc_server {
namespace {

// Each row is checked in both directions, so a number and its text have to stay a pair. Changing
// one conversion without the other fails here.
TEST(GrpcTables, StatusNumbersAndTexts) {
  struct Case {
    int number;
    const char* text;
  };
  const Case named[] = {{0, "INITIATED"},
                        {1, "WAITING_DRIVER_CONFIRMATION"},
                        {2, "WAITING_PASSENGER_CONFIRMATION"},
                        {3, "CONFIRMED"},
                        {4, "CANCELLED"},
                        {5, "COMPLETED_PENDING_VALIDATION"},
                        {6, "VALIDATED"}};
  for (const Case& c : named) {
    EXPECT_EQ(BookingStatusText(c.number), c.text);
    EXPECT_EQ(ConvertInternalToProtoBookingStatus(c.text), c.number) << c.text;
  }
  // A number with no name comes back as its decimal digits, sign included, instead of as an error.
  EXPECT_EQ(BookingStatusText(42), "42");
  EXPECT_EQ(BookingStatusText(-1), "-1");
  // The text must match exactly: case, digits and a trailing space all count. The digit fallback
  // is therefore one way, since "5" becomes CONFIRMED and not 5.
  for (const char* other : {"confirmed", "5", "", "Validated", "INITIATED "}) {
    EXPECT_EQ(ConvertInternalToProtoBookingStatus(other), ::CONFIRMED) << '"' << other << '"';
  }
}

TEST(GrpcTables, UserTypeTexts) {
  EXPECT_EQ(UserTypeText(0), "driver");
  EXPECT_EQ(UserTypeText(1), "passenger");
  EXPECT_EQ(UserTypeText(7), "7");
}

TEST(GrpcTables, WeekdayNumbersAndTexts) {
  struct Case {
    int number;
    const char* text;
  };
  // The numbers skip 2 (TUE is 1, WED is 3), so a weekday's position in the week cannot stand in
  // for its number.
  const Case named[] = {{0, "MON"}, {1, "TUE"}, {3, "WED"}, {4, "THU"}, {5, "FRI"}, {6, "SAT"}, {7, "SUN"}};
  for (const Case& c : named) {
    EXPECT_EQ(DayOfWeekText(c.number), c.text);
    EXPECT_EQ(ConvertToProtoDayOfTheWeek(c.text), c.number) << c.text;
  }
  EXPECT_EQ(DayOfWeekText(2), "2");
  EXPECT_EQ(DayOfWeekText(8), "8");
  // Text that matches no weekday falls back to ::MON without an error.
  for (const char* other : {"sat", "2", "", "Sunday", "SAT "}) {
    EXPECT_EQ(ConvertToProtoDayOfTheWeek(other), ::MON) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace kindrel::grpc_server
