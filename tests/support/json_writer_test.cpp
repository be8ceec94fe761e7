#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kindrel::json {
namespace {

TEST(FormatDouble, ShortestFormWithExponentBoundaries) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {45.75, "45.75"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.text;
}

TEST(FormatFloat, ShortestSinglePrecision) {
  EXPECT_EQ(FormatFloat(45.19f), "45.19");
  EXPECT_EQ(FormatFloat(1e-7f), "1e-7");
  EXPECT_EQ(FormatFloat(0.5f), "0.5");
}

TEST(AppendQuoted, EscapesAsTheWireNeeds) {
  struct Case {
    std::string in;
    bool html;
    const char* out;
  } cases[] = {
      {"plain", false, R"("plain")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\b\f", false, R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), false, R"("\u0001\u001f")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"caf\xc3\xa9", false, "\"caf\xc3\xa9\""},
      {"bad\xff", false, R"("bad\ufffd")"},
      {"\xe2\x80\xa8", false, R"("\u2028")"},
      {"\xc0\xaf", false, R"("\ufffd\ufffd")"},  // overlong form
      {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in, c.html);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Writer, MembersInOrderWithCommas) {
  Writer w;
  w.BeginObject().Key("b").Int(1).Key("a").BeginArray().Int(1).String("x").Null().Bool(false).EndArray();
  w.Key("o").BeginObject().EndObject().IntIfNotZero("zero", 0).StringIfNotEmpty("s", "v").BoolIfTrue("t", false);
  w.EndObject();
  auto out = std::move(w).Finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"b":1,"a":[1,"x",null,false],"o":{},"s":"v"})");
}

TEST(Writer, NonFiniteNumberIsAnEncodingError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.BeginArray().Double(1).Double(v).EndArray();
    auto out = std::move(w).Finish();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().Contains("unsupported value")) << out.error().message();
  }
}

}  // namespace
}  // namespace kindrel::json
