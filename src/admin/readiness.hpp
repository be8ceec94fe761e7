#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "support/error.hpp"

namespace kindrel::admin {

inline constexpr std::string_view kDraining = "draining";
inline constexpr std::string_view kNoAnswerWithin = "database: no answer within the readiness timeout";
inline constexpr std::string_view kDatabaseUnreachable = "database: ";
// The lines written when readiness changes; the second carries the reason as its error.
inline constexpr std::string_view kNowReady = "Ready to take requests";
inline constexpr std::string_view kNowNotReady = "Not ready to take requests";
// Followed by the door's name ("grpc", "rest"): the door cannot accept connections (the process has
// no descriptor left), so the service is not ready until it can again.
inline constexpr std::string_view kDoorNotAccepting = "cannot accept connections: ";

// Whether the service can take requests: not while it drains, nor while a front door cannot accept
// connections, and only while its probe (a trivial
// statement through the pool) answers within the time-out. The probe runs on a thread of its own,
// so a database that hangs holds no caller longer than the time-out; callers that arrive while a
// probe is pending share the next one. The same thread probes every `interval` by itself and tells
// the listener of each change, so a push-based health service follows without being asked.
class Readiness {
 public:
  using Probe = std::function<Result<void>()>;
  using Listener = std::function<void(bool ready)>;

  // `listener` may be empty; it is called from the probing thread or from BeginDrain.
  Readiness(Probe probe, std::chrono::milliseconds timeout, std::chrono::milliseconds interval, Listener listener);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Ready now: a fresh probe answered within the time-out and the service is not draining. The
  // error says why not: kDraining, kNoAnswerWithin, or kDatabaseUnreachable and the probe's error.
  Result<void> Check();
  // From now on never ready; the listener hears it at once.
  void BeginDrain();
  bool Draining() const;

 private:
  void ProbeLoop();
  void Publish(bool ready);

  const Probe probe_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds interval_;
  const Listener listener_;

  std::mutex publish_mu_;  // taken before mu_
  mutable std::mutex mu_;
  std::condition_variable wanted_;    // the prober waits for a request (or the interval)
  std::condition_variable answered_;  // callers wait for the probe they asked for
  unsigned long requested_ = 0;       // probes asked for
  unsigned long answered_count_ = 0;  // the latest request answered
  Result<void> last_;
  std::optional<bool> published_;
  bool draining_ = false;
  bool stopping_ = false;
  std::thread prober_;
};

}  // namespace kindrel::admin
