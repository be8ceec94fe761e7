/*
 * Takes over a fixed set of signals, all listed in one table. BlockStopSignals masks them and
 * WaitForStopSignal then collects them one at a time with sigwait, so the hangup callback runs as
 * ordinary code on the waiting thread. Blocking has to come first, because sigwait expects its
 * signals to be blocked already.
 */
#include "admin/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <string>

#include "logging/logger.hpp"

namespace kindrel::admin {
namespace {

constexpr struct {
  int number;
  std::string_view name;
  bool stops;
} kHandled[] = {
    {SIGTERM, "SIGTERM", true},  {SIGINT, "SIGINT", true},    {SIGQUIT, "SIGQUIT", true},  {SIGHUP, "SIGHUP", false},
    {SIGUSR1, "SIGUSR1", false}, {SIGUSR2, "SIGUSR2", false}, {SIGALRM, "SIGALRM", false},
};

// Both functions build their set here, so the signals blocked and the signals awaited stay the
// same.
sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& handled : kHandled) sigaddset(&set, handled.number);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view WaitForStopSignal(const std::function<void()>& on_hangup) {
  const sigset_t set = HandledSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;  // fails only for a set that holds no valid signal
    for (const auto& handled : kHandled) {
      if (handled.number != signal) continue;
      if (handled.stops) return handled.name;
      if (signal == SIGHUP) {
        if (on_hangup) on_hangup();
      } else {
        logging::Info(std::string(kIgnoredSignal) + std::string(handled.name));
      }
    }
  }
}

}  // namespace kindrel::admin
