#include "logging/access_log.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/logger.hpp"
#include "logging/repeated_errors.hpp"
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

// Where a text longer than kMostLoggedBytes is cut: never inside a UTF-8 sequence.
size_t CutAt(std::string_view text) {
  if (text.size() <= kMostLoggedBytes) return text.size();
  size_t at = kMostLoggedBytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A text for a JSON line: the writer escapes its control characters; only its length is bounded.
std::string_view JsonText(std::string_view text, std::string& cut) {
  if (text.size() <= kMostLoggedBytes) return text;
  cut.assign(text.substr(0, CutAt(text))).append(CutMarker(text.size()));
  return cut;
}

// The summaries of undeclared methods' access lines, and the thread that writes each one when its
// window ends, so that a flood that stops is still counted without waiting for its next call.
struct Undeclared {
  std::mutex mu;
  std::condition_variable due_changed;
  std::optional<RepeatLimiter> limiter{std::in_place, RepeatLimits{}};
  bool summariser_running = false;
};

Undeclared& UndeclaredState() {
  // Never destroyed: the summariser and request threads may log while the process ends.
  static Undeclared* state = new Undeclared;
  return *state;
}

void WriteUndeclaredSummary(const LeftOut& left_out) {
  if (!Enabled(Level::kInfo)) return;
  const std::string message = LeftOutMessage(left_out.message, left_out.count);
  if (CurrentFormat().load(std::memory_order_relaxed) == AccessFormat::kJson)
    EventLine(FormatEvent("info", message, std::nullopt, static_cast<long long>(std::time(nullptr))));
  else PlainLine(message);
}

[[noreturn]] void SummariseUndeclared(Undeclared& state) {
  pthread_setname_np(pthread_self(), "kindrel-access");
  std::unique_lock lock(state.mu);
  for (;;) {
    const auto due = state.limiter->NextSummaryDue();
    if (due) state.due_changed.wait_until(lock, *due);
    else state.due_changed.wait(lock);
    std::vector<LeftOut> ended = state.limiter->TakeEnded(RepeatLimiter::Clock::now());
    lock.unlock();
    for (const LeftOut& left_out : ended) WriteUndeclaredSummary(left_out);
    lock.lock();
  }
}

}  // namespace

std::string CutMarker(size_t received) { return "\xe2\x80\xa6(" + std::to_string(received) + " bytes)"; }

void AppendPrintable(std::string& line, std::string_view text) {
  const size_t end = CutAt(text);
  const std::string_view kept = text.substr(0, end);
  size_t start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto c = static_cast<unsigned char>(kept[i]);
    if (!IsControl(c)) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    line.append(kept.substr(start, i - start));
    line.append("\\x").push_back(kHex[c >> 4]);
    line.push_back(kHex[c & 0xf]);
    start = i + 1;
  }
  line.append(kept.substr(start));
  if (end < text.size()) line += CutMarker(text.size());
}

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
  return Fail(Error::InvalidArgument(std::string(kAccessFormatKey) + " \"" + std::string(text) +
                                     "\" is not one of plain, json"));
}

void SetAccessFormat(AccessFormat format) { CurrentFormat().store(format, std::memory_order_relaxed); }

namespace {

void AppendPlainAccessLine(std::string& line, const AccessRecord& r) {
  AppendPrintable(line, r.method);
  line.append(" ");
  AppendPrintable(line, r.target);
  line.append(" ");
  AppendPrintable(line, r.route);
  line.append(" ");
  line += FormatDuration(r.elapsed);
  line.append(" ");
  if (r.http_status != 0) line += std::to_string(r.http_status);
  else line.append(r.grpc_status);
  line.append(" ").append(r.client.empty() ? std::string_view("-") : r.client);
  line.append(" ").append(std::to_string(r.bytes)).append(" ").append(r.request_id);
}

}  // namespace

std::string PlainAccessLine(const AccessRecord& r) {
  std::string line;
  // Room for the variable texts and the figures, so that the line is not copied as it grows.
  line.reserve(r.method.size() + r.target.size() + r.route.size() + r.grpc_status.size() + r.client.size() +
               r.request_id.size() + 64);
  AppendPlainAccessLine(line, r);
  return line;
}

std::string JsonAccessLine(const AccessRecord& r, long long unix_seconds) {
  json::Writer w;
  w.BeginObject().Key("level").String("info").Key("time").Int(unix_seconds).Key("message").String("access");
  std::string cut_method, cut_target, cut_route;
  w.Key("door").String(r.door).Key("method").String(JsonText(r.method, cut_method));
  w.Key("target").String(JsonText(r.target, cut_target));
  w.Key("route").String(JsonText(r.route, cut_route));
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
  else {
    // Each thread formats its lines in a buffer of its own that keeps its room from line to line.
    thread_local std::string line;
    line.clear();
    AppendPlainAccessLine(line, record);
    PlainLine(line);
  }
}

void AccessOfUndeclared(const AccessRecord& record) {
  if (!Enabled(Level::kInfo)) return;
  Undeclared& state = UndeclaredState();
  RepeatLimiter::Verdict verdict;
  {
    std::lock_guard lock(state.mu);
    verdict = state.limiter->Admit(kUndeclaredCallsMessage, std::nullopt, RepeatLimiter::Clock::now());
    if (verdict.first_left_out && !state.summariser_running) {
      state.summariser_running = true;
      std::thread([&state] { SummariseUndeclared(state); }).detach();
    }
  }
  if (verdict.first_left_out) state.due_changed.notify_one();
  if (verdict.ended) WriteUndeclaredSummary(*verdict.ended);
  if (verdict.write) Access(record);
}

void LimitUndeclaredAccessLines(RepeatLimits limits) {
  Undeclared& state = UndeclaredState();
  std::lock_guard lock(state.mu);
  state.limiter.emplace(limits);
  state.due_changed.notify_one();
}

}  // namespace kindrel::logging
