/*
 * Backs socket tests with a small HTTP server: a router of handlers with known answers, a gate
 * that parks handlers until a test opens it, and a log sink that keeps lines in memory. The
 * fixture shares the gate and the run counter with the handlers through shared pointers, so a test
 * can watch and steer work on the server's threads. StartServer has to succeed before the port is
 * read, because the server pointer is null until then.
 */
#include "door_fixture.hpp"

#include <chrono>
#include <stdexcept>

#include "interoperability/kindrel-api/server/openapi/routers.hpp"
#include "logging/logger.hpp"

namespace kindrel::rest::testing {

namespace {

class TestRoutes : public openapi::Router {
 public:
  TestRoutes(std::shared_ptr<HoldGate> gate, std::shared_ptr<std::atomic<int>> counted)
      : gate_(std::move(gate)), counted_(std::move(counted)) {}
  // The handlers capture copies of the two shared pointers rather than the router itself, so each
  // one keeps its gate or counter alive on its own.
  openapi::Routes Routes() const override {
    auto gate = gate_;
    auto counted = counted_;
    return {
        {"GetCount",
         {"Get", "/count",
          [counted](openapi::ResponseWriter& w, openapi::Request&) { w.body = std::to_string(++*counted); }}},
        {"GetBig",
         {"Get", "/big",
          [](openapi::ResponseWriter& w, openapi::Request& r) { w.body.assign(std::stoul(r.Query("bytes")), 'x'); }}},
        {"GetEcho", {"Get", "/echo", [](openapi::ResponseWriter& w, openapi::Request&) { w.body = "echo"; }}},
        {"PostEcho",
         {"Post", "/echo",
          [](openapi::ResponseWriter& w, openapi::Request& r) { w.body = std::to_string(r.body.size()); }}},
        {"GetHeld",
         {"Get", "/held",
          [gate](openapi::ResponseWriter& w, openapi::Request&) {
            gate->Wait();
            w.body = "held";
          }}},
        {"GetThrows",
         {"Get", "/throws",
          [](openapi::ResponseWriter&, openapi::Request&) { throw std::runtime_error("handler gave up"); }}},
    };
  }

 private:
  std::shared_ptr<HoldGate> gate_;
  std::shared_ptr<std::atomic<int>> counted_;
};

}  // namespace

void HoldGate::Wait() {
  std::unique_lock lock(mu_);
  ++waiting_;
  // The wait gives up the mutex, so Waiting and Release can run meanwhile. The predicate lets a
  // call made after Release return at once; a time-out is not reported to the handler.
  cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
  --waiting_;
}

void HoldGate::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

int HoldGate::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void DoorTest::StartServer(ServerOptions options) {
  logging::SetSinkForTest([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
  auto router = openapi::NewRouter({std::make_shared<const TestRoutes>(gate_, counted_)});
  auto server = HttpServer::Listen("127.0.0.1:0", router, options);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  server_ = std::move(*server);
}

void DoorTest::TearDown() {
  // Opening the gate first lets parked handlers finish instead of sitting out their 20 seconds
  // while the server goes down. The sink goes last because it captures this fixture, and lines
  // logged during the stop still need it.
  gate_->Release();
  server_.reset();
  logging::SetSinkForTest({});
}

std::vector<std::string> DoorTest::LogLinesWith(const std::string& part) const {
  // The sink appends from whichever thread logs, so reading takes the same mutex.
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& line : lines_)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

ServerOptions QuickOptions() {
  ServerOptions options;
  options.header_timeout = std::chrono::milliseconds(300);
  options.body_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::milliseconds(300);
  options.write_timeout = std::chrono::milliseconds(300);
  return options;
}

}  // namespace kindrel::rest::testing
