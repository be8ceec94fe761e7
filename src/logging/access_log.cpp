/*
 * Turns the record of one request or call into a single log line and hands it to the logger.
 * Access first checks the level, then reads the process-wide format and builds either the plain
 * text or the JSON object, so nothing is formatted for a line that will not be written. The format
 * lives in one atomic that can be changed while other threads log.
 */
#include "logging/access_log.hpp"

#include <atomic>
#include <ctime>

#include "logging/logger.hpp"
#include "support/json_writer.hpp"

namespace kindrel::logging {

namespace {

// The static is made on first use, so the format can be read or set from any other static's
// start-up code.
std::atomic<AccessFormat>& CurrentFormat() {
  static std::atomic<AccessFormat> format{AccessFormat::kPlain};
  return format;
}

// The duration is written from its end backwards into a buffer long enough for the longest one
// ("-2562047h47m16.854775808s"), so that it takes no allocation of its own.
class Backwards {
 public:
  void Put(char c) { buf_[--at_] = c; }
  // Goes through the text from its last byte, so the two bytes of the micro sign end up in their
  // proper UTF-8 order.
  void Put(std::string_view text) {
    for (size_t i = text.size(); i > 0; --i) Put(text[i - 1]);
  }
  // The fraction of v / 10^prec without trailing zeros (no point when it is zero); gives v / 10^prec.
  uint64_t PutFraction(uint64_t v, int prec) {
    // Turns true at the first non-zero digit from the right and stays so: zeros before it are
    // trailing and dropped, later ones are kept.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) Put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) Put('.');
    return v;
  }
  // The loop runs at least once, so zero gives "0"; two hours need this for the middle of
  // "2h0m0s".
  void PutInt(uint64_t v) {
    do {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  }
  std::string Text() const { return std::string(buf_ + at_, sizeof buf_ - at_); }

 private:
  char buf_[32];
  size_t at_ = sizeof buf_;
};

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t count = d.count();
  bool negative = count < 0;
  // Negating in unsigned arithmetic keeps the most negative count right, whose magnitude does not
  // fit in int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  Backwards out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      out.Put("ns");
    } else if (u < 1000000ULL) {
      prec = 3;
      out.Put("\xC2\xB5s");  // micro sign
    } else {
      prec = 6;
      out.Put("ms");
    }
    // 812400 ns has prec 3: the digits 0 and 0 are dropped, 4 and the point are written, and 812
    // is left, giving "812.4µs".
    u = out.PutFraction(u, prec);
    out.PutInt(u);
  } else {
    out.Put('s');
    u = out.PutFraction(u, 9);
    // 62.5 s leaves 62 here: 2 goes out as seconds, then 62 / 60 = 1 as minutes, giving "1m2.5s".
    out.PutInt(u % 60);
    u /= 60;
    if (u > 0) {
      out.Put('m');
      out.PutInt(u % 60);
      u /= 60;
      if (u > 0) {
        out.Put('h');
        out.PutInt(u);
      }
    }
  }
  if (negative) out.Put('-');
  return out.Text();
}

Result<AccessFormat> ParseAccessFormat(std::string_view text) {
  if (text.empty() || text == "plain") return AccessFormat::kPlain;
  if (text == "json") return AccessFormat::kJson;
  return Fail(std::string(kAccessFormatKey) + " \"" + std::string(text) + "\" is not one of plain, json");
}

void SetAccessFormat(AccessFormat format) { CurrentFormat().store(format, std::memory_order_relaxed); }

std::string PlainAccessLine(const AccessRecord& r) {
  std::string line;
  // Room for the variable texts and the figures, so that the line is not copied as it grows.
  line.reserve(r.method.size() + r.target.size() + r.route.size() + r.grpc_status.size() + r.client.size() +
               r.request_id.size() + 64);
  line.append(r.method).append(" ").append(r.target).append(" ").append(r.route).append(" ");
  line += FormatDuration(r.elapsed);
  line.append(" ");
  // A zero http_status marks a gRPC call, whose status is a name instead of a number.
  if (r.http_status != 0) line += std::to_string(r.http_status);
  else line.append(r.grpc_status);
  // The dash keeps the field count the same for a reader that splits the line on spaces.
  line.append(" ").append(r.client.empty() ? std::string_view("-") : r.client);
  line.append(" ").append(std::to_string(r.bytes)).append(" ").append(r.request_id);
  return line;
}

std::string JsonAccessLine(const AccessRecord& r, long long unix_seconds) {
  json::Writer w;
  w.BeginObject().Key("level").String("info").Key("time").Int(unix_seconds).Key("message").String("access");
  w.Key("door").String(r.door).Key("method").String(r.method).Key("target").String(r.target);
  w.Key("route").String(r.route);
  if (r.http_status != 0) w.Key("http_status").Int(r.http_status);
  else w.Key("grpc_status").String(r.grpc_status);
  w.Key("duration_seconds").Double(std::chrono::duration<double>(r.elapsed).count());
  w.Key("client").String(r.client).Key("bytes").Uint(r.bytes).Key("request_id").String(r.request_id);
  w.EndObject();
  return w.text();
}

void Access(const AccessRecord& record) {
  if (!Enabled(Level::kInfo)) return;
  if (CurrentFormat().load(std::memory_order_relaxed) == AccessFormat::kJson)
    EventLine(JsonAccessLine(record, static_cast<long long>(std::time(nullptr))));
  else
    PlainLine(PlainAccessLine(record));
}

}  // namespace kindrel::logging
