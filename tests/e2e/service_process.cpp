/*
 * Runs the service binary as a child process in a temporary directory of its own, with the files,
 * environment and arguments a test chooses. Its output goes to files in that directory, which the
 * wait and read functions open afresh on each call. The exit status is collected once and kept in
 * status_; signalling and cleanup check it first, so that a process already reaped is not
 * signalled again. The port helpers work on the loopback address and let tests pick ports and see
 * when a listener opens or closes.
 */
#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kindrel::e2e {
namespace {

// Gives an empty string for a missing file, which matters because the child creates its output
// files only after the fork.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns an open socket that the caller must close, or -1 if the port is taken. Port 0 lets the
// kernel choose, and PortOf then tells which one it was.
int BindLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

int FreePort() {
  // Below the ephemeral range: a port the kernel handed out would soon be taken again by some other
  // test's outgoing connection, before the service got to bind it.
  constexpr int kFirst = 20000, kCount = 12000;
  // Process id, thread id and clock are mixed into the seed so that tests running in parallel draw
  // different ports.
  thread_local std::minstd_rand random(
      static_cast<unsigned>(::getpid()) * 7919u ^
      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Gives 20000 to 31999; a draw of 12345, for example, leaves 345 and so port 20345.
    const int port = kFirst + static_cast<int>(random() % kCount);
    // The bind is only a test of the port. The socket is closed again so that the service can take
    // it.
    int fd = BindLoopback(port);
    if (fd < 0) continue;
    ::close(fd);
    return port;
  }
  int fd = BindLoopback(0);
  int port = PortOf(fd);
  ::close(fd);
  return port;
}

// Keeps a port occupied for as long as the object lives.
PortHolder::PortHolder() {
  fd_ = BindLoopback(0);
  ::listen(fd_, 16);
  port_ = PortOf(fd_);
}
PortHolder::~PortHolder() { ::close(fd_); }

// Makes a real connection and drops it at once, so the service sees a client that sends nothing.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The child gets these variables and not the test's whole environment. Unset ones are left out,
// and the fixed time zone keeps results independent of the machine.
std::map<std::string, std::string> BaseEnv() {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  env["TZ"] = "UTC";
  return env;
}

ServiceProcess::ServiceProcess(const std::map<std::string, std::string>& files,
                               const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                               std::optional<long> open_files) {
  char tmpl[] = "/tmp/kindrel-e2e.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  for (const auto& [name, text] : files) std::ofstream(dir_ + "/" + name) << text;
  // The strings must all be in place before their pointers are taken, since a growing vector moves
  // them. Everything is built before the fork, leaving the child little more than system calls to
  // make.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = {KINDREL_BINARY};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Status 127 marks a child that never reached the binary. _exit skips the exit handlers and
    // stream buffers inherited from the test process.
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (open_files) {
      rlimit limit{static_cast<rlim_t>(*open_files), static_cast<rlim_t>(*open_files)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    ::execve(KINDREL_BINARY, argv.data(), envp.data());
    _exit(127);
  }
}

// A child still running is killed and reaped before its directory goes. The error_code form keeps
// a failed removal from throwing out of a destructor.
ServiceProcess::~ServiceProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit with 2 gives 2, and a death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool ServiceProcess::WaitStderr(const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The search covers the whole log, so text written before the call also counts. One last look
  // after the deadline catches a line that arrived during the final sleep.
  while (std::chrono::steady_clock::now() < until) {
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Stderr().find(text) != std::string::npos;
}

bool ServiceProcess::WaitListening(int port, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ServiceProcess::Signal(int signal) {
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

std::string ServiceProcess::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string ServiceProcess::Stderr() const { return ReadFile(dir_ + "/stderr"); }
std::vector<std::string> ServiceProcess::StderrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Stderr());
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

}  // namespace kindrel::e2e
