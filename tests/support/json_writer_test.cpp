/*
 * Checks JSON output at three levels: the text of a single floating-point number, the quoting of a
 * single string, and whole documents built with chained Writer calls. The quoting tests move
 * escapes, multi-byte sequences and malformed UTF-8 around eight-byte boundaries, where a
 * word-wise copy has to stop and resume. The Writer tests then check that names, strings and
 * numbers keep those same forms inside a document. The text can be looked at through text(), or
 * taken with Finish, which gives an error if a value could not be written.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kindrel::json {
namespace {

// Plain digits are used from 1e-6 up to, but not including, 1e21; outside that range the exponent
// form takes over. So 1e20 is written as 21 digits and 1e21 as "1e+21", with a plus sign for
// positive exponents and no padding zeros for negative ones. Negative zero keeps its sign.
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

// A float needs its own search for the shortest digits: 45.19f is really about 45.1899986, and
// formatting it as a double would show that tail instead of 45.19.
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
      {"\xc0\xaf", false, R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in, c.html);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Plain runs are copied a word at a time: escapes and checked sequences at every place around
// and across the eight-byte words, and runs that end at the end of the text.
TEST(AppendQuoted, RunsOfPlainBytesMeetEveryEscape) {
  struct Case {
    std::string in;
    bool html;
    // A std::string here, not a pointer, because the check below joins it to "x" with +, which two
    // character pointers do not allow.
    std::string out;
  } cases[] = {
      {"", false, R"("")"},
      {"abcdefg", false, R"("abcdefg")"},
      {"abcdefgh", false, R"("abcdefgh")"},
      {"abcdefghijklmnopq", false, R"("abcdefghijklmnopq")"},
      {"abcdefgh\"", false, R"("abcdefgh\"")"},
      {"abcdefg\\h", false, R"("abcdefg\\h")"},
      {"\"abcdefghijklmno", false, R"("\"abcdefghijklmno")"},
      {"abcdefghijklmno\n", false, R"("abcdefghijklmno\n")"},
      {std::string("abcdefgh\x7f", 9), false, "\"abcdefgh\x7f\""},  // DEL is no control byte
      {"abcdefghijk<lm>no&", true, R"("abcdefghijk\u003clm\u003eno\u0026")"},
      {"abcdefghijk<lm>no&", false, R"("abcdefghijk<lm>no&")"},
      {"abcdefghij\xc3\xa9klmnop", false, "\"abcdefghij\xc3\xa9klmnop\""},
      {"abcdefg\xc3\xa9", false, "\"abcdefg\xc3\xa9\""},            // sequence across two words
      {"abcdefgh\xe2\x82\xac", false, "\"abcdefgh\xe2\x82\xac\""},  // ends the text
      {"abcdefgh\xf0\x9f\x9a\x97xyz", false, "\"abcdefgh\xf0\x9f\x9a\x97xyz\""},
      {"\xc3\xa9\"", false, "\"\xc3\xa9\\\"\""},       // escape right after a sequence
      {"abcdefgh\xc3", false, R"("abcdefgh\ufffd")"},  // sequence cut by the end
      {"abcdefgh\xe2\x82", false, R"("abcdefgh\ufffd\ufffd")"},
      {"abcdefgh\x80xyz", false, R"("abcdefgh\ufffdxyz")"},  // invalid byte right after a run
      {"abcdefgh\xc3(", false, R"("abcdefgh\ufffd(")"},
      {"abcdefgh\xe2\x80\xa9ijklmnop", false, R"("abcdefgh\u2029ijklmnop")"},
      {"a\xe2\x80\xa8\xe2\x80\xa9", false, R"("a\u2028\u2029")"},
      {"\xf4\x90\x80\x80", false, R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xe0\x80\xaf", false, R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte form
  };
  for (const auto& c : cases) {
    std::string out = "x";  // appended after what is there
    AppendQuoted(out, c.in, c.html);
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

TEST(AppendQuoted, EveryControlByteAtEveryPlaceOfAWord) {
  const char* named[32] = {};
  named[static_cast<int>('\b')] = "\\b";
  named[static_cast<int>('\t')] = "\\t";
  named[static_cast<int>('\n')] = "\\n";
  named[static_cast<int>('\f')] = "\\f";
  named[static_cast<int>('\r')] = "\\r";
  for (int c = 0; c < 0x20; ++c) {
    std::string escaped =
        named[c] != nullptr ? named[c] : "\\u00" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
    // Seventeen bytes make two full words and one byte over, so the control byte visits each place
    // in both words and the tail.
    for (size_t at = 0; at < 17; ++at) {
      // Filled by length and then changed by index, because a zero byte would end a C string
      // early.
      std::string in(17, 'y');
      in[at] = static_cast<char>(c);
      std::string out;
      AppendQuoted(out, in, false);
      EXPECT_EQ(out, "\"" + std::string(at, 'y') + escaped + std::string(16 - at, 'y') + "\"") << c << " at " << at;
    }
  }
}

// Names go through the same quoting as values: the Writer's flag turns on the escapes for <, > and
// &, which are off by default, and a malformed byte in a name is replaced too. An empty name is
// still written as a member.
TEST(Writer, MemberNamesThatNeedEscapingAreEscaped) {
  Writer html(true);
  html.BeginObject().Key("plain").Int(1).Key("a<b").Int(2).Key("q\"").Int(3).Key("").Int(4).EndObject();
  EXPECT_EQ(html.text(), R"({"plain":1,"a\u003cb":2,"q\"":3,"":4})");
  Writer text;
  text.BeginObject().Key("a<b").Int(2).Key("caf\xc3\xa9").Int(5).Key("bad\xff").Int(6).EndObject();
  EXPECT_EQ(text.text(), "{\"a<b\":2,\"caf\xc3\xa9\":5,\"bad\\ufffd\":6}");
}

TEST(Writer, NumbersAsFormattedAlone) {
  Writer w;
  // The smallest int64_t is written as a subtraction because 9223372036854775808 does not fit the
  // signed type before the minus is applied.
  w.BeginArray().Double(1e-7).Double(1.5e21).Double(45.75).Float(45.19f).Float(1e-7f).Int(-9223372036854775807 - 1);
  w.Uint(18446744073709551615u).EndArray();
  EXPECT_EQ(w.text(), "[1e-7,1.5e+21,45.75,45.19,1e-7,-9223372036854775808,18446744073709551615]");
}

TEST(Writer, MembersInOrderWithCommas) {
  Writer w;
  w.BeginObject().Key("b").Int(1).Key("a").BeginArray().Int(1).String("x").Null().Bool(false).EndArray();
  // The conditional calls write neither name nor comma when they skip: "zero" and "t" leave no
  // trace, and "s" follows "o" directly.
  w.Key("o").BeginObject().EndObject().IntIfNotZero("zero", 0).StringIfNotEmpty("s", "v").BoolIfTrue("t", false);
  w.EndObject();
  // Finish is called on an rvalue and takes the text out of the writer, so w is not used
  // afterwards.
  auto out = std::move(w).Finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"b":1,"a":[1,"x",null,false],"o":{},"s":"v"})");
}

// JSON has no form for NaN or the infinities. The chain carries on after the bad value, and the
// error only comes out of Finish, so a caller has to check that result.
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
