/*
 * Parses UUID texts and checks the sixteen bytes that come out, or the exact error text.
 */
#include "support/uuid.hpp"

#include <gtest/gtest.h>

namespace kindrel::uuid {
namespace {

TEST(UuidParse, AcceptsTheStandardForms) {
  const Uuid want = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // These have 36, 38, 45 or 32 characters: plain, with one character on either side, with the urn
  // prefix, and without hyphens. The x…y form shows that the enclosing characters need not be
  // braces.
  for (const char* text : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "x6ba7b810-9dad-11d1-80b4-00c04fd430c8y",
                           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                           "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    auto u = Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().message();
    EXPECT_EQ(*u, want) << text;
  }
}

TEST(UuidParse, RefusesWithTheFixedTexts) {
  // The wrong prefixes are nine characters long, so the total is still 45 and the prefix itself is
  // reported, with quotes and newlines escaped. The last three have a valid length but a wrong
  // separator or a character that is not a hex digit.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"abc", "invalid UUID length: 3"},
      {"", "invalid UUID length: 0"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
      {"u\"\n:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"u\\\"\\n:uuid:\""},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kindrel::uuid
