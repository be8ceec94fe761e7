#include "logging/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/json_writer.hpp"

namespace kindrel::logging {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}
Sink& TestSink() {
  static Sink sink;
  return sink;
}
// Whether a test sink is set: read without the lock by every line, so lines take no lock outside tests.
std::atomic<bool>& TestSinkSet() {
  static std::atomic<bool> set{false};
  return set;
}

void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Lines go to standard error in batches: a line that comes while another thread writes waits for
// it in `pending` and goes with the next batch, which that thread writes too. A line that finds no
// write under way is written at once, so no line is held back while the service is quiet. Each
// batch is one write of whole lines, in the order they came, so lines never interleave.
struct Output {
  std::mutex mu;
  std::condition_variable written;  // a batch was taken, or the last one written
  std::string pending;              // whole lines, each with its newline
  bool writing = false;
};
// Lines waiting past this many bytes hold back the threads that write more until they are taken,
// so a reader that stops reading makes the writers wait as one write each would, and memory stays bounded.
constexpr size_t kMostPendingBytes = size_t{1} << 20;

// A process that ends waits this long for the lines still waiting to be written.
constexpr std::chrono::seconds kExitFlushLimit{5};

Output& Out() {
  // Never destroyed: threads may log while the process ends.
  static Output* out = [] {
    auto* made = new Output;
    std::atexit([] {
      Output& o = Out();
      std::unique_lock lock(o.mu);
      o.written.wait_for(lock, kExitFlushLimit, [&] { return !o.writing && o.pending.empty(); });
    });
    return made;
  }();
  return *out;
}

void Write(std::string_view prefix, std::string_view line) {
  Output& out = Out();
  std::unique_lock lock(out.mu);
  out.written.wait(lock, [&] { return !out.writing || out.pending.size() < kMostPendingBytes; });
  out.pending.append(prefix).append(line).push_back('\n');
  if (out.writing) return;  // goes with the batch after the one being written
  out.writing = true;
  thread_local std::string batch;
  while (!out.pending.empty()) {
    batch.swap(out.pending);
    lock.unlock();
    out.written.notify_all();
    WriteAll(STDERR_FILENO, batch);
    batch.clear();
    lock.lock();
  }
  out.writing = false;
  lock.unlock();
  out.written.notify_all();
}

void Emit(std::string_view prefix, std::string_view line) {
  if (TestSinkSet().load(std::memory_order_acquire)) {
    std::lock_guard lock(SinkMutex());
    if (TestSink()) {
      if (prefix.empty()) TestSink()(line);
      else TestSink()(std::string(prefix).append(line));
      return;
    }
  }
  Write(prefix, line);
}
void Emit(std::string_view line) { Emit({}, line); }

long long Now() { return static_cast<long long>(std::time(nullptr)); }

std::atomic<Level>& CurrentLevel() {
  static std::atomic<Level> level{Level::kInfo};
  return level;
}

void Event(std::string_view level, std::string_view message, std::optional<std::string_view> error) {
  Emit(FormatEvent(level, message, error, Now()));
}

}  // namespace

std::string FormatEvent(std::string_view level, std::string_view message, std::optional<std::string_view> error,
                        long long unix_seconds) {
  json::Writer w;
  w.BeginObject().Key("level").String(level);
  if (error) w.Key("error").String(*error);
  w.Key("time").Int(unix_seconds);
  if (!message.empty()) w.Key("message").String(message);
  w.EndObject();
  return w.text();
}

Result<Level> ParseLevel(std::string_view text) {
  if (text.empty() || text == "info") return Level::kInfo;
  if (text == "warn") return Level::kWarn;
  if (text == "error") return Level::kError;
  if (text == "fatal") return Level::kFatal;
  return Fail(Error::InvalidArgument(std::string(kLevelKey) + " \"" + std::string(text) +
                                     "\" is not one of info, warn, error, fatal"));
}

void SetLevel(Level level) { CurrentLevel().store(level, std::memory_order_relaxed); }

// Relies on the enum running from least to most severe: at kError, kInfo compares lower and is
// left out.
bool Enabled(Level level) { return level >= CurrentLevel().load(std::memory_order_relaxed); }

void EventLine(std::string line) { Emit(line); }

void FlushLines() {
  Output& out = Out();
  std::unique_lock lock(out.mu);
  out.written.wait(lock, [&] { return !out.writing && out.pending.empty(); });
}

void Info(std::string_view message) {
  if (Enabled(Level::kInfo)) Event("info", message, std::nullopt);
}
void Warn(std::string_view message, std::optional<std::string_view> error) {
  if (Enabled(Level::kWarn)) Event("warn", message, error);
}
void Error(std::string_view message, std::optional<std::string_view> error) {
  if (Enabled(Level::kError)) Event("error", message, error);
}
void Fatal(std::string_view message, std::optional<std::string_view> error) { FatalWithStatus(1, message, error); }
void FatalWithStatus(int status, std::string_view message, std::optional<std::string_view> error) {
  Event("fatal", message, error);
  FlushLines();
  std::_Exit(status);
}

std::string PlainPrefix(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void PlainLine(std::string_view text) {
  // The prefix changes once a second; each thread formats it once for that second.
  thread_local long long prefixed_at = -1;
  thread_local std::string prefix;
  const long long now = Now();
  if (now != prefixed_at) {
    prefix = PlainPrefix(now);
    prefixed_at = now;
  }
  Emit(prefix, text);
}

void PlainFatal(std::string_view text) {
  PlainLine(text);
  FlushLines();
  std::_Exit(1);
}

void StdoutLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

void SetSinkForTest(Sink sink) {
  std::lock_guard lock(SinkMutex());
  // The flag changes under the same lock as the sink, so a line that sees it set waits in Emit
  // until the sink is in place.
  TestSinkSet().store(static_cast<bool>(sink), std::memory_order_release);
  TestSink() = std::move(sink);
}

}  // namespace kindrel::logging
