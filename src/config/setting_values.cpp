/*
 * Turns the text of a setting into a duration, count, byte size or address, and uses the given
 * default when the text is empty or unusable. The parsers and IsAddress report failure only
 * through their result. The Read functions call them, apply the caller's range, and pass any fault
 * and the value finally used to the thread's Reading. A fault doesn't stop a read: the caller gets
 * a value either way.
 */
#include "config/setting_values.hpp"

#include <charconv>
#include <cmath>

#include "config/reading.hpp"

namespace kindrel::config {
namespace {

void NoteFault(std::string_view key, std::string_view value, std::string wanted) {
  if (Reading* reading = Reading::Current()) reading->AddFault(key, value, std::move(wanted));
}

void NoteEffective(std::string_view key, std::string value) {
  if (Reading* reading = Reading::Current()) reading->Read(key, std::move(value));
}

// A `most` of kNoMost stands for no upper bound, so the wording then names only the least value.
std::string Between(std::string_view what, const std::string& least, uint64_t most, const std::string& most_text) {
  std::string wanted(what);
  if (most == kNoMost) return wanted + " of at least " + least;
  return wanted + " from " + least + " to " + most_text;
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12x" is caught only by the end
  // check; a number too large for 64 bits is caught by ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negated >= also refuses "nan", which from_chars accepts and every plain comparison would
  // let through.
  if (!(seconds >= 0.001) || seconds > 7 * 24 * 3600.0) return std::nullopt;
  // Rounds up, so 0.0015 becomes 2 ms; the tiny subtraction keeps a floating-point leftover such
  // as 70.00000000000001 from becoming 71.
  const auto ms = static_cast<int64_t>(std::ceil(seconds * 1000 - 1e-9));
  return std::chrono::milliseconds{std::max<int64_t>(ms, 1)};
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  auto value = ParseDecimal(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  constexpr struct {
    std::string_view suffix;
    // "B" has to come last: "64KiB" ends with it too, and would be cut to "64Ki", which is no
    // number.
    uint64_t factor;
  } units[] = {{"KiB", 1ULL << 10}, {"MiB", 1ULL << 20}, {"GiB", 1ULL << 30}, {"B", 1}};
  uint64_t factor = 1;
  for (const auto& unit : units)
    if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
      text.remove_suffix(unit.suffix.size());
      factor = unit.factor;
      break;
    }
  auto value = ParseCount(text);
  // Dividing first avoids a wrapped product: for GiB the largest count is 17179869183, since one
  // more would make 2^64.
  if (!value || *value > kNoMost / factor) return std::nullopt;
  return *value * factor;
}

bool IsAddress(std::string_view text) {
  // The last colon splits off the port, so "[::1]:8080" gives the host "[::1]", while a bare "::1"
  // leaves the host ":" and fails for want of brackets.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = text.substr(0, colon);
  if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) return false;
  if (host.find_first_of(" \t/") != std::string_view::npos) return false;
  auto port = ParseDecimal(text.substr(colon + 1));
  return port && *port <= 65535;
}

std::string FormatSeconds(std::chrono::milliseconds value) {
  const auto ms = value.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto fraction = ms % 1000; fraction != 0) {
    // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", then "05", so the
    // result is "0.05".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::chrono::milliseconds ReadSeconds(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback,
                                      std::chrono::milliseconds least, std::chrono::milliseconds most) {
  const std::string text = cfg.GetString(key);
  std::chrono::milliseconds value = fallback;
  if (!text.empty()) {
    auto parsed = ParseSeconds(text);
    if (parsed && *parsed >= least && *parsed <= most) value = *parsed;
    else NoteFault(key, text, "a number of seconds from " + FormatSeconds(least) + " to " + FormatSeconds(most));
  }
  NoteEffective(key, FormatSeconds(value));
  return value;
}

uint64_t ReadCount(const Config& cfg, std::string_view key, uint64_t fallback, uint64_t least, uint64_t most) {
  const std::string text = cfg.GetString(key);
  uint64_t value = fallback;
  if (!text.empty()) {
    // ParseDecimal, unlike ParseCount, lets "0" through, so a caller can allow it with a `least`
    // of 0.
    auto parsed = ParseDecimal(text);
    if (parsed && *parsed >= least && *parsed <= most) value = *parsed;
    else NoteFault(key, text, Between("a whole number", std::to_string(least), most, std::to_string(most)));
  }
  NoteEffective(key, std::to_string(value));
  return value;
}

uint64_t ReadSize(const Config& cfg, std::string_view key, uint64_t fallback, uint64_t least, uint64_t most) {
  const std::string text = cfg.GetString(key);
  uint64_t value = fallback;
  if (!text.empty()) {
    auto parsed = ParseSize(text);
    if (parsed && *parsed >= least && *parsed <= most) value = *parsed;
    else
      NoteFault(key, text,
                Between("a size in bytes (65536, 64KiB, 4MiB)", std::to_string(least), most, std::to_string(most)));
  }
  NoteEffective(key, std::to_string(value));
  return value;
}

std::string ReadAddress(const Config& cfg, std::string_view key, std::string fallback) {
  std::string text = cfg.GetString(key);
  if (text.empty()) text = std::move(fallback);
  else if (!IsAddress(text)) {
    // Recorded before `text` is overwritten, so that the fault carries the text as set; the
    // fallback itself isn't checked.
    NoteFault(key, text, "an address host:port with a port from 0 to 65535");
    text = std::move(fallback);
  }
  NoteEffective(key, text);
  return text;
}

std::chrono::milliseconds SecondsOr(const Config& cfg, std::string_view key, std::chrono::milliseconds fallback) {
  return ReadSeconds(cfg, key, fallback);
}

uint64_t CountOr(const Config& cfg, std::string_view key, uint64_t fallback) { return ReadCount(cfg, key, fallback); }

uint64_t SizeOr(const Config& cfg, std::string_view key, uint64_t fallback) { return ReadSize(cfg, key, fallback); }

}  // namespace kindrel::config
