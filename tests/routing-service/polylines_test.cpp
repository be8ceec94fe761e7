#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routing-service/encoding/polylines/polylines.hpp"

namespace kindrel::polylines {
namespace {

using Points = std::vector<Point>;

// The beginning of the published example of the format, precision 5, longitude first.
const Points kExamplePoints = {{-120.2, 38.5}, {-120.95, 40.7}, {-126.453, 43.252}};
constexpr const char* kExampleText = "_p~iF~ps|U_ulLnnqC_mqNvxq`@";
constexpr const char* kExampleTwoPoints = "_p~iF~ps|U_ulLnnqC";

// The text in a heap block of exactly its size, so that AddressSanitizer sees any read past its end
// (a std::string would hide it behind its terminating zero).
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text) : size_(text.size()), data_(new char[text.size()]) {
    if (size_ > 0) std::memcpy(data_.get(), text.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

Points DecodeExact(std::string_view text, std::optional<int> precision = std::nullopt) {
  ExactBuffer buffer(text);
  return Decode(buffer.view(), precision);
}

TEST(PolylineEncode, Table) {
  struct Case {
    const char* name;
    Points points;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"published example, two points", {{-120.2, 38.5}, {-120.95, 40.7}}, kExampleTwoPoints},
      {"published example, three points", kExamplePoints, kExampleText},
      {"origin", {{0, 0}}, "??"},
      // 2.5 units round to 3 and -2.5 to -3 (half to even would give 2 and -2).
      {"half rounds up away from zero", {{0, 0.000025}}, "E?"},
      {"half rounds down away from zero", {{0, -0.000025}}, "D?"},
      {"longitude half away from zero", {{-0.000025, 0}}, "?D"},
      {"below half rounds toward zero", {{0, 0.000024}}, "C?"},
      {"repeated point writes zero differences", {{1, 1}, {1, 1}}, "_ibE_ibE??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.points), c.text) << c.name;
  }
}

TEST(PolylineEncode, CoordinatesBeyondTheIntegerRangeAreHeld) {
  // Not a number counts as 0; a coordinate too large for the scaled integer is held at its edge.
  EXPECT_EQ(Encode({{std::nan(""), 0}}), "??");
  const std::string huge = Encode({{0, 1e300}, {0, -1e300}});
  EXPECT_EQ(huge, Encode({{0, 1e200}, {0, -1e200}}));
  EXPECT_EQ(DecodeExact(huge, 0).size(), 2u);
}

TEST(PolylineDecode, PublishedExampleAtPrecisionFive) {
  EXPECT_EQ(DecodeExact(kExampleText, 5), kExamplePoints);
  EXPECT_EQ(DecodeExact(kExampleTwoPoints, 5), (Points{{-120.2, 38.5}, {-120.95, 40.7}}));
}

TEST(PolylineDecode, DefaultPrecisionIsSix) {
  const Points six = DecodeExact(kExampleText);
  EXPECT_EQ(six, (Points{{-12.02, 3.85}, {-12.095, 4.07}, {-12.6453, 4.3252}}));
  EXPECT_EQ(DecodeExact(kExampleText, 6), six);
  // Each coordinate is the running integer divided by the factor.
  EXPECT_EQ(DecodeExact("??", 0), (Points{{0, 0}}));
  EXPECT_EQ(DecodeExact("E?", 0), (Points{{0, 3}}));
  EXPECT_EQ(DecodeExact("D?", 0), (Points{{0, -3}}));
  EXPECT_EQ(DecodeExact("E?", 1), (Points{{0, 0.3}}));
  EXPECT_EQ(DecodeExact("E?", 5), (Points{{0, 3 / 1e5}}));
}

TEST(PolylineDecode, RoundTripOfEncodedText) {
  EXPECT_EQ(Encode(DecodeExact(kExampleText, 5)), kExampleText);
  EXPECT_EQ(DecodeExact(Encode({{0, 0.000025}}), 5), (Points{{0, 0.00003}}));
}

TEST(PolylineDecode, UnscreenedBytes) {
  struct Case {
    const char* name;
    std::string text;
    Points points;  // at precision 0: the running integers themselves
  };
  const std::vector<Case> cases = {
      // "0" is 48: chunk -15 ends the value and adds its low five bits, 17, an odd result: -(8+1).
      {"byte below the alphabet", "0?", {{0, -9}}},
      {"byte below the alphabet as longitude", "?0", {{-9, 0}}},
      // A NUL byte: chunk -63, low five bits 1.
      {"NUL byte", std::string("\0?", 2), {{0, -1}}},
      // 0xFF continues the value (chunk 192) and adds nothing in its five bits; "@" then adds 32: 16.
      {"high byte continues", "\xff@?", {{0, 16}}},
      // Twelve empty continuation chunks put "A" (2) at shift 60: 2^61, even, so the delta is 2^60.
      {"chunk at shift sixty", std::string(12, '_') + "A?", {{0, static_cast<double>(int64_t{1} << 60)}}},
      // Thirteen continuation chunks put "@" at shift 65, past the integer: it adds nothing.
      {"chunk past the integer", std::string(13, '_') + "@?", {{0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeExact(c.text, 0), c.points) << c.name;
  }
}

TEST(PolylineDecode, EmptyAndTruncatedTextsKeepCompletePoints) {
  struct Case {
    const char* name;
    std::string text;
    size_t points;
  };
  const std::string example = kExampleTwoPoints;  // "_p~iF" "~ps|U" "_ulL" "nnqC"
  const std::vector<Case> cases = {
      {"empty text", "", 0},
      {"inside the first latitude", "_p~i", 0},
      {"after the first latitude", "_p~iF", 0},
      {"inside the first longitude", "_p~iF~ps|", 0},
      {"whole first point", "_p~iF~ps|U", 1},
      {"inside the second latitude", "_p~iF~ps|U_ul", 1},
      {"after the second latitude", "_p~iF~ps|U_ulL", 1},
      {"inside the second longitude", example.substr(0, example.size() - 1), 1},
      {"single continuation byte", "_", 0},
      {"continuation bytes only", std::string(100, '~'), 0},
  };
  for (const Case& c : cases) {
    const Points decoded = DecodeExact(c.text, 5);
    ASSERT_EQ(decoded.size(), c.points) << c.name;
    if (c.points == 1) {
      EXPECT_EQ(decoded[0], (Point{-120.2, 38.5})) << c.name;
    }
  }
}

TEST(PolylineDecode, AnyBytesStayInsideTheText) {
  // Every byte value alone, in pairs and in runs, and long runs of wrapping deltas: nothing may be
  // read past the end (AddressSanitizer), and no arithmetic may overflow (UndefinedBehaviorSanitizer).
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t length : {1, 2, 3, 7, 30}) {
      const std::string text(length, static_cast<char>(byte));
      EXPECT_LE(DecodeExact(text).size(), length / 2) << byte << " x" << length;
    }
    const std::string pair = {static_cast<char>(byte), '?'};
    EXPECT_LE(DecodeExact(pair).size(), 1u) << byte;
  }
  std::string wrapping;
  for (int i = 0; i < 50; ++i) wrapping += std::string(12, '~') + "B" + std::string(12, '~') + "B";
  EXPECT_EQ(DecodeExact(wrapping).size(), 50u);
}

}  // namespace
}  // namespace kindrel::polylines
