#include "interoperability/kindrel-api/server/openapi/logger.hpp"

#include <cstdint>
#include <utility>

#include "logging/logger.hpp"

namespace kindrel::openapi {

namespace {

// Prepends the fraction of v / 10^prec without trailing zeros (no point when it is zero); returns v / 10^prec.
uint64_t PrependFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t count = d.count();
  bool negative = count < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      out = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      out = "\xC2\xB5s";  // micro sign
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

std::string AccessLine(std::string_view method, std::string_view request_uri, std::string_view name,
                       std::chrono::nanoseconds elapsed) {
  std::string line;
  line.append(method).append(" ").append(request_uri).append(" ").append(name).append(" ");
  line += FormatDuration(elapsed);
  return line;
}

HandlerFunc Logger(HandlerFunc inner, std::string name) {
  return [inner = std::move(inner), name = std::move(name)](ResponseWriter& w, Request& r) {
    auto start = std::chrono::steady_clock::now();
    inner(w, r);
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    logging::PlainLine(AccessLine(r.method, r.request_uri, name, elapsed));
  };
}

}  // namespace kindrel::openapi
