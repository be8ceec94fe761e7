#include "support/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kindrel::json {
namespace {

// Writes the shortest form of `value` into buf (64 bytes are enough) and gives its end. In
// exponent notation "1e-07" becomes "1e-7": the exponent keeps its sign and loses a leading zero.
template <class F>
char* FormatInto(char* buf, F value) {
  F abs = std::fabs(value);
  bool exponent = abs != 0 && (abs < static_cast<F>(1e-6) || abs >= static_cast<F>(1e21));
  char* end =
      std::to_chars(buf, buf + 64, value, exponent ? std::chars_format::scientific : std::chars_format::fixed).ptr;
  const size_t n = static_cast<size_t>(end - buf);
  if (exponent && n >= 4 && buf[n - 4] == 'e' && (buf[n - 3] == '-' || buf[n - 3] == '+') && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --end;
  }
  return end;
}

template <class F>
std::string Format(F value) {
  char buf[64];
  return std::string(buf, FormatInto(buf, value));
}

const char kHex[] = "0123456789abcdef";

// What a byte of a string needs: nothing (copied as it is), or a look in every case (control
// bytes, the quote, the backslash, every byte of a multi-byte sequence, checked as UTF-8), or a
// look only when HTML is escaped.
constexpr uint8_t kAlways = 1, kWhenHtml = 2;
constexpr std::array<uint8_t, 256> kNeeds = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') t[c] = kAlways;
    else if (c == '<' || c == '>' || c == '&') t[c] = kWhenHtml;
  }
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighBits = 0x8080808080808080ULL;
// Non-zero when one of the eight bytes of w is zero (it can mark more than the first, which is
// why only "none" is trusted).
constexpr uint64_t AnyZero(uint64_t w) { return (w - kOnes) & ~w & kHighBits; }
constexpr uint64_t AnyEqual(uint64_t w, unsigned char c) { return AnyZero(w ^ (kOnes * c)); }
// Zero when none of the eight bytes of w needs a look.
constexpr uint64_t WordNeeds(uint64_t w, bool html) {
  uint64_t m = (w & kHighBits) | ((w - kOnes * 0x20) & ~w & kHighBits) | AnyEqual(w, '"') | AnyEqual(w, '\\');
  if (html) m |= AnyEqual(w, '<') | AnyEqual(w, '>') | AnyEqual(w, '&');
  return m;
}

// Whether no byte of s needs a look: the usual short text is checked whole, with no branch
// on each byte.
bool AllPlain(std::string_view s, bool html) {
  const uint8_t mask = html ? kAlways | kWhenHtml : kAlways;
  uint8_t needs = 0;
  for (char c : s) needs |= kNeeds[static_cast<unsigned char>(c)];
  return (needs & mask) == 0;
}

// Appends n bytes that `fill` writes in place.
template <class Fill>
void AppendWith(std::string& out, size_t n, Fill fill) {
  const size_t at = out.size();
  out.resize_and_overwrite(at + n, [&](char* p, size_t) {
    fill(p + at);
    return at + n;
  });
}

// `text` with quotes around it, and `after` when it is not 0.
void AppendPlain(std::string& out, std::string_view text, char after) {
  AppendWith(out, text.size() + (after != 0 ? 3 : 2), [&](char* p) {
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    if (after != 0) *p = after;
  });
}

// How many bytes from the start of s can be copied as they are: eight at a time while a whole
// word is plain, then byte by byte up to the first that needs a look.
size_t PlainPrefix(std::string_view s, bool html) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (WordNeeds(w, html) != 0) break;
  }
  const uint8_t mask = html ? kAlways | kWhenHtml : kAlways;
  while (i < n && (kNeeds[static_cast<unsigned char>(p[i])] & mask) == 0) ++i;
  return i;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid UTF-8.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Writes the character that starts at text[i], a byte that needs a look, and gives how many bytes
// of text it took.
size_t AppendSpecial(std::string& out, std::string_view text, size_t i, bool escape_html) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) {
    size_t len = Utf8Length(text, i);
    if (len == 0) {
      out += "\\ufffd";
      return 1;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, len));
    }
    return len;
  }
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      } else {
        out.push_back(static_cast<char>(c));
      }
  }
  return 1;
}

}  // namespace

std::string FormatDouble(double value) { return Format(value); }
std::string FormatFloat(float value) { return Format(value); }

void AppendQuoted(std::string& out, std::string_view text, bool escape_html) {
  if (AllPlain(text, escape_html)) return AppendPlain(out, text, 0);
  out.push_back('"');
  // Runs of bytes that need nothing are copied at once; the byte after each gets a look.
  for (size_t i = 0;;) {
    const size_t run = PlainPrefix(text.substr(i), escape_html);
    out.append(text.data() + i, run);
    i += run;
    if (i == text.size()) break;
    i += AppendSpecial(out, text, i, escape_html);
  }
  out.push_back('"');
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
Writer& Writer::EndObject() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
Writer& Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
Writer& Writer::EndArray() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
Writer& Writer::Key(std::string_view name) {
  Separate();
  if (AllPlain(name, escape_html_)) {
    AppendPlain(out_, name, ':');  // the usual name, a constant that needs no escaping
  } else {
    AppendQuoted(out_, name, escape_html_);
    out_.push_back(':');
  }
  after_key_ = true;
  return *this;
}
Writer& Writer::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value, escape_html_);
  return *this;
}
Writer& Writer::Int(int64_t value) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::Uint(uint64_t value) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  return *this;
}
template <class F>
void Writer::Number(F value) {
  Separate();
  if (!std::isfinite(value)) {
    if (error_.empty())
      error_ = std::string("json: unsupported value: ") + (std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
    out_ += "null";
    return;
  }
  char buf[64];
  out_.append(buf, FormatInto(buf, value));
}

Writer& Writer::Double(double value) {
  Number(value);
  return *this;
}
Writer& Writer::Float(float value) {
  Number(value);
  return *this;
}
Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}
Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}
Writer& Writer::Raw(std::string_view json) {
  Separate();
  out_.append(json);
  return *this;
}
Writer& Writer::Again(size_t from, size_t to) {
  Separate();
  const size_t n = to - from;
  out_.reserve(out_.size() + n);  // the text copied stays where it is while it is copied
  out_.append(out_.data() + from, n);
  return *this;
}
Writer& Writer::StringIfNotEmpty(std::string_view name, std::string_view value) {
  if (!value.empty()) Key(name).String(value);
  return *this;
}
Writer& Writer::IntIfNotZero(std::string_view name, int64_t value) {
  if (value != 0) Key(name).Int(value);
  return *this;
}
Writer& Writer::BoolIfTrue(std::string_view name, bool value) {
  if (value) Key(name).Bool(true);
  return *this;
}

Result<std::string> Writer::Finish() && {
  if (!error_.empty()) return Fail(Error::Internal(error_));
  return std::move(out_);
}

}  // namespace kindrel::json
