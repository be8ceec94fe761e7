// The real binary while its database is down: every request fails, and the log holds a few lines
// of each kind and a count of the rest, not one line per request.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_call.hpp"
#include "e2e/service_process.hpp"
#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "logging/repeated_errors.hpp"

namespace kindrel::reliability {
namespace {

using namespace std::chrono_literals;

const std::string kKey = "$2a$10$Outage.Test.Key/0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
const std::string kOperator = "outage.example.org";
constexpr size_t kBurst = 3;
constexpr size_t kRequests = 400;

// The error lines of the structured log, grouped by message, then by error: how many were written
// as they came, and how many the summary lines say were left out.
struct Tally {
  size_t written = 0;
  size_t left_out = 0;
};
using Tallies = std::map<std::string, std::map<std::string, Tally>>;
Tallies ErrorLines(const std::vector<std::string>& lines) {
  Tallies tallies;
  for (const std::string& line : lines) {
    boost::system::error_code ec;
    const boost::json::value event = boost::json::parse(line, ec);
    if (ec || !event.is_object() || event.as_object().if_contains("level") == nullptr ||
        event.as_object().at("level") != "error")
      continue;
    const auto& o = event.as_object();
    std::string message(o.at("message").as_string());
    const std::string error = o.if_contains("error") ? std::string(o.at("error").as_string()) : "";
    size_t left_out = 0;
    if (const size_t at = message.rfind(logging::kLeftOutOpening);
        at != std::string::npos && message.ends_with(logging::kLeftOutClosing)) {
      left_out = std::stoul(message.substr(at + logging::kLeftOutOpening.size()));
      message.resize(at);
    }
    Tally& t = tallies[message][error];
    if (left_out > 0) t.left_out += left_out;
    else ++t.written;
  }
  return tallies;
}

TEST(DatabaseOutage, RepeatedErrorLinesAreSummarised) {
  KINDREL_REQUIRE_POSTGRES();
  auto cluster = kindrel::testing::PrivateCluster::Create();
  ASSERT_TRUE(cluster) << cluster.error().message();
  kindrel::testing::FakeRoutingServer routing;
  const int rest_port = e2e::FreePort();
  const std::string extra =
      "name: outage\nservices:\n  grpc:\n    enable: false\n  kindrel-api:\n    enable: true\n"
      "    address: \"127.0.0.1:" +
      std::to_string(rest_port) +
      "\"\n    authorized_operators:\n"
      "      \"" +
      kKey + "\": " + kOperator +
      "\nrouting:\n  type: valhalla\n  valhalla:\n"
      "    base_url: \"" +
      routing.BaseUrl() + "\"\nlogging:\n  repeated_lines:\n    burst: " + std::to_string(kBurst) + "\n    window: 1\n";
  e2e::ServiceProcess service(
      {{"config.yaml", kindrel::testing::StorageConfigYaml((*cluster)->settings(), "kindrel", extra)}}, e2e::BaseEnv());
  ASSERT_TRUE(service.WaitListening(rest_port, 15s)) << service.Stderr();
  const std::string url = "http://127.0.0.1:" + std::to_string(rest_port) + "/bookings/" + kindrel::testing::NewUuid() +
                          "?operator=" + kOperator;
  ASSERT_EQ(e2e::HttpCall("GET", url, "", {"Authorization: Bearer " + kKey}).status, 400);

  const size_t before_outage = service.StderrLines().size();
  ASSERT_TRUE((*cluster)->Stop());
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> failed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      for (size_t i = 0; i < kRequests / 8; ++i)
        if (e2e::HttpCall("GET", url, "", {"Authorization: Bearer " + kKey}).status == 500) ++failed;
    });
  for (auto& c : clients) c.join();
  const auto flood = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(failed.load(), kRequests);
  // The windows of the flood end a second after they began; their summaries follow by themselves.
  std::this_thread::sleep_for(1500ms);

  const std::vector<std::string> lines = service.StderrLines();
  const auto tallies = ErrorLines({lines.begin() + static_cast<std::ptrdiff_t>(before_outage), lines.end()});
  ASSERT_FALSE(tallies.empty()) << service.Stderr();
  const size_t windows = static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(flood).count()) + 1;
  size_t accounted = 0;
  for (const auto& [message, errors] : tallies) {
    size_t lines = 0;
    for (const auto& [error, tally] : errors) {
      EXPECT_LE(tally.written, kBurst * windows) << message << " | " << error;
      lines += tally.written + tally.left_out;
    }
    accounted = std::max(accounted, lines);
  }
  // The message that every failed request wrote (its error may change as the database goes): each
  // line is either written or counted.
  EXPECT_EQ(accounted, kRequests) << service.Stderr();
  EXPECT_FALSE(service.WaitExit(0ms).has_value()) << service.Stderr();
}

}  // namespace
}  // namespace kindrel::reliability
