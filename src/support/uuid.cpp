/*
 * Turns the text of a UUID into its 16 bytes, choosing the form by length: 36 characters with
 * dashes, 45 with a urn:uuid: prefix, 38 with one character on either side, or 32 bare hex digits.
 * The longer forms are cut down to 36 and share the dashed path. A bad prefix is quoted in the
 * error with its control bytes escaped.
 */
#include "support/uuid.hpp"

#include <string>

namespace kindrel::uuid {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at + 1 inside s, which Parse's length check ensures. "4f" gives 4 << 4 | 15 = 79; out is
// left alone when either digit is bad.
bool Byte(std::string_view s, size_t at, uint8_t& out) {
  int hi = HexValue(s[at]), lo = HexValue(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// Double-quoted with Go-style escapes, as the "%q" verb writes it.
std::string Quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so that a byte from 0x80 on gives c >> 4 an index of 8 to 15, not a negative one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<Uuid> Parse(std::string_view s) {
  Uuid u{};
  switch (s.size()) {
    case 36: break;
    case 36 + 9:
      if (!EqualFold(s.substr(0, 9), "urn:uuid:"))
        return Fail(Error::Internal("invalid urn prefix: " + Quote(s.substr(0, 9))));
      s = s.substr(9);
      break;
    case 36 + 2: s = s.substr(1, 36); break;
    case 32:
      for (size_t i = 0; i < 16; ++i)
        if (!Byte(s, i * 2, u[i])) return Fail(Error::Internal("invalid UUID format"));
      return u;
    default: return Fail(Error::Internal("invalid UUID length: " + std::to_string(s.size())));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Fail(Error::Internal("invalid UUID format"));
  // Where each byte's two digits start, stepping over the dashes at 8, 13, 18 and 23; the last
  // pair is 34 and 35.
  static constexpr size_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 16; ++i)
    if (!Byte(s, kAt[i], u[i])) return Fail(Error::Internal("invalid UUID format"));
  return u;
}

}  // namespace kindrel::uuid
