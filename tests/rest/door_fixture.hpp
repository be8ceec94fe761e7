#pragma once

// The REST door's HTTP server on a free loopback port with a few routes of the test's own: an echo,
// one that holds its worker until released, one that throws. No database is needed.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interoperability/kindrel-api/server/http_server.hpp"

namespace kindrel::rest::testing {

// GET /held answers once Release is called (or after 20 s, so a broken test cannot hang).
class HoldGate {
 public:
  void Wait();
  void Release();
  int Waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int waiting_ = 0;
};

class DoorTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the server with `options`; GET /echo answers "echo", POST /echo the body's length,
  // GET /held waits on gate_, GET /throws throws, GET /count answers how many times it ran,
  // GET /big?bytes=N answers N bytes.
  void StartServer(ServerOptions options);
  // Log lines written so far holding `part`.
  std::vector<std::string> LogLinesWith(const std::string& part) const;
  int port() const { return server_->Port(); }

  std::shared_ptr<HoldGate> gate_ = std::make_shared<HoldGate>();
  std::shared_ptr<std::atomic<int>> counted_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<HttpServer> server_;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Options with every time-out short, so that tests of them stay quick.
ServerOptions QuickOptions();

}  // namespace kindrel::rest::testing
