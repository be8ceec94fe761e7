#pragma once

// A webhook receiver on a loopback port: records every request it is sent and answers each with
// the status it is told to.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kindrel::events::testing {

struct Received {
  std::string headers;  // the header lines as received, lower-cased names
  std::string body;
  int answered = 0;
  std::string Header(const std::string& lower_name) const;
};

class Receiver {
 public:
  Receiver();
  ~Receiver();
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  void AnswerWith(int status) { status_ = status; }
  std::vector<Received> All() const;
  // The requests answered with a 2xx.
  std::vector<Received> Accepted() const;
  // Waits until `done` holds of the requests so far.
  bool WaitUntil(const std::function<bool(const std::vector<Received>&)>& done, std::chrono::milliseconds limit) const;

 private:
  void Serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> status_{200};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace kindrel::events::testing
