/*
 * Converts between 12-hour clock texts such as "3:04 PM" and minutes since midnight, and splits a
 * Unix time into local calendar parts. ParseKitchen moves one view along the text: the helpers cut
 * what they match off its front, and what is left serves the error messages. FormatKitchen writes
 * the form that ParseKitchen reads, so minutes from 0 to 1439 survive the round trip.
 */
#include "support/clock.hpp"

#include <ctime>

namespace kindrel::clock {
namespace {

// Quotes a value the way time errors show it: control and non-ASCII bytes as \xNN.
std::string Quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned matters: where char is signed, bytes from 0x80 up would be negative, pass for control
  // bytes and index `hex` out of range.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  return out + "\"";
}

Error CannotParse(std::string_view value, std::string_view rest, std::string_view element) {
  return Error::Internal("parsing time " + Quote(value) + " as " + Quote(kKitchenLayout) + ": cannot parse " +
                         Quote(rest) + " as " + Quote(element));
}

// The bounds test lets GetNum look one place ahead without checking the length itself.
bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits (exactly two when `fixed`).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // A failure leaves `s` untouched. When not fixed, "7:05" gives 7 and leaves ":05"; "123" gives
  // 12 and leaves "3".
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

void CutSpace(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
}

// Matches a literal of the layout; a blank in the layout matches any run of blanks, or none at the end.
bool Skip(std::string_view& value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal[0] == ' ') {
      // "9:30PM" fails here, while several blanks before "PM" pass. A text that ends at "9:30"
      // also passes, and is refused later for its missing "PM".
      if (!value.empty() && value[0] != ' ') return false;
      CutSpace(literal);
      CutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != literal[0]) return false;
    literal.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

}  // namespace

Result<TimeOfDay> ParseKitchen(std::string_view text) {
  std::string_view v = text;
  int hour = 0, minute = 0;

  std::string_view hold = v;
  if (!GetNum(v, false, hour)) return std::unexpected(CannotParse(text, hold, "3"));
  if (hour < 0 || hour > 12) return Fail(Error::Internal("parsing time " + Quote(text) + ": hour out of range"));

  if (!Skip(v, ":")) return std::unexpected(CannotParse(text, v, ":"));

  hold = v;
  if (!GetNum(v, true, minute)) return std::unexpected(CannotParse(text, hold, "04"));
  if (minute > 59) return Fail(Error::Internal("parsing time " + Quote(text) + ": minute out of range"));

  if (!Skip(v, " ")) return std::unexpected(CannotParse(text, v, " "));

  // Kept because the view moves on before the two letters are compared, and the error has to show
  // them. Only capitals match.
  hold = v;
  if (v.size() < 2) return std::unexpected(CannotParse(text, hold, "PM"));
  std::string_view ampm = v.substr(0, 2);
  v.remove_prefix(2);
  bool pm;
  if (ampm == "PM") pm = true;
  else if (ampm == "AM") pm = false;
  else return std::unexpected(CannotParse(text, hold, "PM"));

  if (!v.empty()) return Fail(Error::Internal("parsing time " + Quote(text) + ": extra text: " + Quote(v)));

  // Twelve is the odd hour: 12:15 PM stays at 12, giving 735, and 12:15 AM becomes hour 0, giving
  // 15. 1:05 PM becomes 13:05, giving 785.
  if (pm && hour < 12) hour += 12;
  if (!pm && hour == 12) hour = 0;
  return TimeOfDay{hour * 60 + minute};
}

// Expects minutes within one day. For 785, h is 13 and h12 is 1, giving "1:05 PM"; hours 0 and 12
// both show as 12.
std::string FormatKitchen(TimeOfDay t) {
  int h = t.minutes / 60, m = t.minutes % 60;
  int h12 = h % 12 == 0 ? 12 : h % 12;
  std::string out = std::to_string(h12) + ":";
  out.push_back(static_cast<char>('0' + m / 10));
  out.push_back(static_cast<char>('0' + m % 10));
  out += h < 12 ? " AM" : " PM";
  return out;
}

LocalDay Local(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // The form that fills the caller's buffer, so concurrent calls share no result. The day and
  // minute follow the time zone of the process.
  localtime_r(&t, &tm);
  // The C library counts years from 1900 and months from 0, hence the additions; its weekday
  // starts at 0 for Sunday, as WeekdayLower expects.
  return LocalDay{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour * 60 + tm.tm_min};
}

std::string_view WeekdayLower(int weekday) {
  static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  // The remainder of a negative number is negative, so 7 is added before the second one: -1 gives
  // 6, "sat".
  return kDays[((weekday % 7) + 7) % 7];
}

}  // namespace kindrel::clock
