/*
 * Encodes JSON answers and parses numbers out of request text. The two parsers strip the sign
 * themselves and take an empty text as 0, so a parameter that must be present needs WithRequire
 * around them. They share the error builders, which quote the whole text as received, sign
 * included.
 */
#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/json_writer.hpp"

namespace kindrel::openapi {

namespace {

Error SyntaxError(std::string_view param) {
  std::string text = "parsing ";
  json::AppendQuoted(text, param, false);
  return Error::InvalidArgument(text + ": invalid syntax");
}

Error RangeError(std::string_view param) {
  std::string text = "parsing ";
  json::AppendQuoted(text, param, false);
  return Error::InvalidArgument(text + ": value out of range");
}

// Optional sign, digits with at most one ".", at least one digit, optional exponent.
bool IsDecimalNumber(std::string_view s) {
  // The index moves past each part in turn, and the text is accepted only if it ends there: "5.",
  // ".5" and "-1e3" pass, while ".", "1e" and "1.5km" do not.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// About the size of one booking's answer; a larger body grows from there, or reserves for its list.
constexpr size_t kTypicalBodyBytes = 960;

}  // namespace

Result<void> EncodeJSONResponse(const BodyWriter& body, std::optional<int> status, ResponseWriter& w) {
  w.SetHeader("Content-Type", std::string(kJsonContentType));
  w.status = status.value_or(200);
  if (!body) return {};
  json::Writer writer(true);
  writer.Reserve(kTypicalBodyBytes);
  // The body functions built by the services run here, so whatever they captured must still be
  // alive.
  body(writer);
  auto text = std::move(writer).Finish();
  if (!text) return std::unexpected(text.error());
  w.body = std::move(*text);
  w.body.push_back('\n');
  return {};
}

Result<float> parseFloat32(std::string_view param) {
  if (param.empty()) return 0.0f;
  // Checked first because from_chars would also accept "inf" and "nan".
  if (!IsDecimalNumber(param)) return std::unexpected(SyntaxError(param));
  std::string_view digits = param;
  bool negative = false;
  // The sign is removed by hand because from_chars does not accept a leading "+".
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  float value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // too small a magnitude rounds to zero; too large is out of range
    std::string copy(digits);
    // from_chars reports too large and too small alike, so the wider double tells them apart:
    // "1e39" is at least 1 and is refused, "1e-60" is below 1 and becomes 0. The copy gives strtod
    // the terminating null it needs.
    double wide = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(wide) || std::abs(wide) >= 1.0) return std::unexpected(RangeError(param));
    value = 0.0f;
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(SyntaxError(param));
  }
  return negative ? -value : value;
}

Result<int32_t> parseInt32(std::string_view param) {
  if (param.empty()) return 0;
  std::string_view digits = param;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(SyntaxError(param));
  int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    // Still checked after an overflow, so "99999999999x" is a syntax error and not a range error.
    if (c < '0' || c > '9') return std::unexpected(SyntaxError(param));
    if (!overflow) {
      value = value * 10 + (c - '0');
      // Growth stops just past 2^32, beyond both 32-bit limits, so the next multiplication by 10
      // can never overflow the 64-bit value.
      if (value > int64_t{1} << 32) overflow = true;
    }
  }
  if (negative) value = -value;
  // Tested after the sign is applied, because the range is uneven: "-2147483648" is accepted and
  // "2147483648" is not.
  if (overflow || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::unexpected(RangeError(param));
  return static_cast<int32_t>(value);
}

}  // namespace kindrel::openapi
