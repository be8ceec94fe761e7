/*
 * Decodes small JSON texts into two local records and checks either the members that come out or
 * that the text is refused. The outer record holds the inner one both directly and in an optional
 * list, and a Fields specialisation for each ties JSON names to member pointers, which is what the
 * decoding goes by. The strict tests cover types, ranges, name matching, null and trailing text;
 * the lenient one covers unknown members, and the last compares parsed doubles with strtod.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kindrel::json {
namespace {

struct Inner {
  std::string name;
  int32_t count = 0;
};
struct Outer {
  std::string id;
  int32_t small = 0;
  int64_t big = 0;
  double ratio = 0;
  bool flag = false;
  Inner inner;
  std::optional<std::vector<Inner>> items;
  // These two differ only in case, so a match that ignores case fits both and the choice between
  // them can be tested.
  std::string Mixed;
  std::string mixed;
};

}  // namespace

// The specialisations stand outside the unnamed namespace, because a template can only be
// specialised in a namespace that encloses it, and ahead of the tests, because they must be
// declared before a decode first uses them.
template <>
struct Fields<Inner> {
  static const Table<Inner>& table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const Table<Inner> t = {Member("name", &Inner::name), Member("count", &Inner::count)};
    return t;
  }
};
template <>
struct Fields<Outer> {
  static const Table<Outer>& table() {
    // The order counts: "Mixed" stands before "mixed", so a name such as "MIXED" that matches
    // neither exactly goes to Mixed.
    static const Table<Outer> t = {
        Member("id", &Outer::id),       Member("small", &Outer::small), Member("big", &Outer::big),
        Member("ratio", &Outer::ratio), Member("flag", &Outer::flag),   Member("inner", &Outer::inner),
        Member("items", &Outer::items), Member("Mixed", &Outer::Mixed), Member("mixed", &Outer::mixed),
    };
    return t;
  }
};

namespace {

TEST(DecodeStrict, ReadsEveryKindOfMember) {
  auto r = DecodeStrict<Outer>(
      R"({"id":"a","small":-7,"big":9007199254740993,"ratio":45.19,"flag":true,"inner":{"name":"n","count":2},)"
      R"("items":[{"name":"x"},{"count":3}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->small, -7);
  // This is 2^53 + 1, which no double can hold; an integer read by way of a double would come out
  // as 9007199254740992.
  EXPECT_EQ(r->big, 9007199254740993LL);
  EXPECT_EQ(r->ratio, 45.19);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->inner.name, "n");
  EXPECT_EQ(r->inner.count, 2);
  ASSERT_TRUE(r->items);
  ASSERT_EQ(r->items->size(), 2u);
  EXPECT_EQ((*r->items)[1].count, 3);
}

TEST(DecodeStrict, RefusesWhatTheRecordCannotHold) {
  // Apart from the broken texts, these are well-formed JSON that does not fit the record. 1e2 is
  // refused for an integer although it equals 100, 2147483648 is one past the largest int32_t, and
  // 18446744073709551615 would fit only an unsigned 64-bit integer.
  const char* bad[] = {
      R"({"comment":"x"})",                   // unknown member
      R"({"inner":{"name":"n","extra":1}})",  // unknown member deeper down
      R"({"items":[{"nope":1}]})",            // unknown member inside a list
      R"({"small":1.5})",                     // fraction into an integer
      R"({"small":1e2})",                     // exponent into an integer
      R"({"small":2147483648})",              // out of range
      R"({"big":18446744073709551615})",      // out of range
      R"({"id":5})",                          // number into a text
      R"({"flag":"true"})",                   // text into a boolean
      R"({"inner":"x"})",                     // text into a record
      R"({"items":{}})",                      // object into a list
      R"([1,2])",                             // not an object
      R"({"id":)",                            // cut short
      "",                                     // empty
      "   ",                                  // blank
      "nope",                                 // not JSON
      R"({"ratio":1e400})",                   // beyond a double's range
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeStrict<Outer>(text)) << text;
}

TEST(DecodeStrict, MatchesNamesWithoutCasePreferringExactMatch) {
  auto r = DecodeStrict<Outer>(R"({"ID":"a","SMALL":3,"mixed":"lower","MIXED":"upper?"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->small, 3);
  EXPECT_EQ(r->mixed, "lower");
  EXPECT_EQ(r->Mixed, "upper?");  // "MIXED" matches no name exactly, so the first that differs only in case
  auto exact = DecodeStrict<Outer>(R"({"Mixed":"M","mixed":"m"})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Mixed, "M");
  EXPECT_EQ(exact->mixed, "m");
}

TEST(DecodeStrict, NullLeavesTheZeroValueAndAbsentListStaysAbsent) {
  // Null is accepted for a text, a number, a record and a list alike. For the list, null leaves
  // the optional without a value, while [] below gives it a value with no elements.
  auto r = DecodeStrict<Outer>(R"({"id":null,"small":null,"inner":null,"items":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "");
  EXPECT_FALSE(r->items.has_value());
  auto empty = DecodeStrict<Outer>(R"({"items":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->items.has_value());
  EXPECT_TRUE(empty->items->empty());
}

TEST(DecodeStrict, ReadsOneValueAndIgnoresTheRest) {
  // What follows the first complete value is not even checked for being JSON.
  auto r = DecodeStrict<Outer>(R"({"id":"first"} {"id":"second"} trailing garbage)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "first");
}

TEST(DecodeLenient, IgnoresUnknownMembersButNotWrongTypes) {
  // The unknown value is itself nested, so it has to be skipped whole before "inner" can be read;
  // "zzz" shows that the leniency reaches into nested records.
  auto r = DecodeLenient<Outer>(R"({"id":"a","unknown":{"deep":[1]},"inner":{"zzz":1,"name":"n"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inner.name, "n");
  EXPECT_FALSE(DecodeLenient<Outer>(R"({"small":"1"})"));
}

TEST(ParseOne, ReadsDoublesWithCorrectRounding) {
  // Values whose nearest double a fast multiply-by-power-of-ten reader can miss.
  for (const char* text : {"45.19", "5.72", "0.1", "2.2250738585072011e-308", "1.7976931348623157e308",
                           "9007199254740993.0", "0.30000000000000004", "123456789012345678901234567890"}) {
    auto v = ParseOne(text);
    ASSERT_TRUE(v) << text;
    // Compared exactly, with strtod as the reference. For example, 9007199254740993.0 lies halfway
    // between two doubles and rounds to the even one, 9007199254740992.
    EXPECT_EQ(v->to_number<double>(), std::strtod(text, nullptr)) << text;
  }
}

}  // namespace
}  // namespace kindrel::json
