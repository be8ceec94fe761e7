#include "admin/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace kindrel::admin {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view WaitForStopSignal() {
  const sigset_t set = StopSet();
  int signal = 0;
  sigwait(&set, &signal);  // fails only for a set that holds no valid signal
  return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace kindrel::admin
