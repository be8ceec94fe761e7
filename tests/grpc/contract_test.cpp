// The wire contract as the generated messages speak it.
#include <gtest/gtest.h>

#include "kindrel-api-types.pb.h"
#include "kindrel-api.pb.h"

namespace {

// Pins what the generated messages put on the wire and how their fields are numbered and named,
// with no server involved. The tests share no state: each builds messages, serializes and parses
// them back, or asks their descriptors. Together they hold the rules that clients depend on: an
// enum number without a name survives, the last oneof member wins, and default values cost no
// bytes.
TEST(GrpcContract, UnnamedDayNumberTravelsAsBareNumber) {
  struct Case {
    int number;
    bool named;
  };
  for (const Case& c : {Case{2, false}, Case{3, true}, Case{7, true}, Case{0, true}}) {
    RegularAvailabilitySlot slot;
    slot.set_dayofweek(static_cast<DayOfWeek>(c.number));
    slot.set_starttime("8:00 AM");
    RegularAvailabilitySlot read;
    ASSERT_TRUE(read.ParseFromString(slot.SerializeAsString()));
    EXPECT_EQ(read.dayofweek(), c.number);
    EXPECT_EQ(DayOfWeek_IsValid(c.number), c.named) << c.number;
  }
  EXPECT_EQ(WED, 3);
  EXPECT_EQ(SUN, 7);
}

// Joining two serialized messages is the protobuf way of merging them, so both orders can be tried
// from the same two halves.
TEST(GrpcContract, LastOneofMemberOnTheWireWins) {
  DriverJourney punctual;
  punctual.mutable_repeated_punctual_availabilities()->add_punctual_availabilities()->set_starttime("9:00 AM");
  DriverJourney regular;
  regular.mutable_repeated_regular_availabilities()->add_regular_availabilities()->set_starttime("10:00 AM");

  DriverJourney read;
  ASSERT_TRUE(read.ParseFromString(punctual.SerializeAsString() + regular.SerializeAsString()));
  ASSERT_EQ(read.availabilities_case(), DriverJourney::kRepeatedRegularAvailabilities);
  EXPECT_EQ(read.repeated_regular_availabilities().regular_availabilities(0).starttime(), "10:00 AM");

  // ParseFromString clears the message before reading, so the regular member left by the first
  // parse cannot decide this result.
  ASSERT_TRUE(read.ParseFromString(regular.SerializeAsString() + punctual.SerializeAsString()));
  EXPECT_EQ(read.availabilities_case(), DriverJourney::kRepeatedPunctualAvailabilities);
}

TEST(GrpcContract, ZeroFeatureIsEmptyOnTheWire) {
  Feature zero;
  zero.set_lat(0);
  zero.set_long_(0);
  zero.set_address("");
  // Zero and the empty string are the defaults of these fields and are not written, so a Feature
  // set to zeros looks the same as one never filled in.
  EXPECT_EQ(zero.ByteSizeLong(), 0u);

  Feature read;
  ASSERT_TRUE(read.ParseFromString(""));
  EXPECT_EQ(read.lat(), 0);
  EXPECT_EQ(read.long_(), 0);
  EXPECT_EQ(read.address(), "");
}

TEST(GrpcContract, FieldNumbersAndJsonNames) {
  struct Case {
    const google::protobuf::Descriptor* message;
    const char* field;
    int number;
    const char* json_name;
  };
  // The field names mix spellings, and the JSON name follows each one: driver_departure_Date
  // becomes driverDepartureDate, while passengerPickupDate stays as it is. BookingKindrel has both
  // passengerPickupDate (4) and pickup_date (12), two separate fields.
  const Case cases[] = {
      {DriverJourney::descriptor(), "driver_departure_Date", 3, "driverDepartureDate"},
      {DriverJourney::descriptor(), "repeated_regular_availabilities", 7, "repeatedRegularAvailabilities"},
      {BookingKindrel::descriptor(), "passengerPickupDate", 4, "passengerPickupDate"},
      {BookingKindrel::descriptor(), "pickup_date", 12, "pickupDate"},
      {BookingKindrelRequest::descriptor(), "passengerId", 2, "passengerId"},
      {Preferences::descriptor(), "is_talker", 4, "isTalker"},
      {User::descriptor(), "verified_identity", 8, "verifiedIdentity"},
      {Feature::descriptor(), "long", 2, "long"},
      {GetBookingsByStatusRequest::descriptor(), "user_id", 3, "userId"},
      {UpdateBookingKindrelRequest::descriptor(), "message", 3, "message"},
  };
  for (const Case& c : cases) {
    const auto* field = c.message->FindFieldByName(c.field);
    // Stops here on an unknown name, since the next lines go through the pointer.
    ASSERT_NE(field, nullptr) << c.message->name() << "." << c.field;
    EXPECT_EQ(field->number(), c.number) << c.field;
    EXPECT_EQ(field->json_name(), c.json_name) << c.field;
  }
  EXPECT_EQ(DriverJourney::descriptor()->full_name(), "DriverJourney");
  EXPECT_EQ(User::descriptor()->file()->name(), "kindrel-api-types.proto");
}

}  // namespace
