#include "logging/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <atomic>
#include <mutex>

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

// One write per line, so concurrent events never interleave.
void WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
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

void Emit(std::string line) {
  if (TestSinkSet().load(std::memory_order_acquire)) {
    std::lock_guard lock(SinkMutex());
    if (TestSink()) {
      TestSink()(line);
      return;
    }
  }
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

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

bool Enabled(Level level) { return level >= CurrentLevel().load(std::memory_order_relaxed); }

void EventLine(std::string line) { Emit(std::move(line)); }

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
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text);
  Emit(std::move(line));
}

void PlainFatal(std::string_view text) {
  PlainLine(text);
  std::_Exit(1);
}

void StdoutLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

void SetSinkForTest(Sink sink) {
  std::lock_guard lock(SinkMutex());
  TestSinkSet().store(static_cast<bool>(sink), std::memory_order_release);
  TestSink() = std::move(sink);
}

}  // namespace kindrel::logging
