#pragma once

// Runs the real kindrel binary in a temporary working directory and reads what it writes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kindrel::e2e {

// A loopback port that was free a moment ago.
int FreePort();
// Holds a loopback port busy while it lives.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};
// True when something accepts TCP connections on 127.0.0.1:port.
bool Listening(int port);

class ServiceProcess {
 public:
  // `files` are written into a new temporary working directory; `env` is the whole environment;
  // `args` follow the program's name; `open_files`, when given, is the process's limit on open
  // descriptors (soft and hard).
  ServiceProcess(const std::map<std::string, std::string>& files, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& args = {}, std::optional<long> open_files = std::nullopt);
  ~ServiceProcess();

  // Waits for the process to end; the exit status, or nullopt after the time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // Waits until standard error holds `text`.
  bool WaitStderr(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitListening(int port, std::chrono::milliseconds timeout);
  // Sends `signal` (SIGTERM, say) to the process.
  void Signal(int signal);
  std::string Stdout() const;
  std::string Stderr() const;
  std::vector<std::string> StderrLines() const;
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The environment a test starts the service with: PATH, TZ and the like, nothing of the test's own.
std::map<std::string, std::string> BaseEnv();

}  // namespace kindrel::e2e
