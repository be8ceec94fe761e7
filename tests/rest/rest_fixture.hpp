#pragma once

// The real REST server on a free loopback port, over a real PostgreSQL schema of the test's own, the
// real handler and the fake routing server; access-log lines are captured.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "handler/handler.hpp"
#include "http_test_client.hpp"
#include "interoperability/kindrel-api/server/http_server.hpp"
#include "storage/storage.hpp"

namespace kindrel::rest::testing {

// Two operators; keys in the form in use (60 characters of letters, digits, "$", "." and "/").
inline const std::string kKeyA = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
inline const std::string kOperatorA = "operator-a.example.org";
inline const std::string kKeyB = "$2a$10$XyZ/./abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST.";
inline const std::string kOperatorB = "operator-b.example.com";

std::pair<std::string, std::string> Bearer(const std::string& key);

class RestServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Extra YAML under "services: kindrel-api:" in place of the two-operator table.
  virtual std::string OperatorsYaml() const;

  Answer Get(const std::string& target, const std::string& key = kKeyA);
  Answer Post(const std::string& path, const std::string& body, const std::string& key = kKeyA);
  Answer Patch(const std::string& target, const std::string& key = kKeyA);

  // Stores through the API and checks the 201.
  void PostRegularDriver(const std::string& id, double lat, double lon, int radius, const std::string& slots_json,
                         const std::string& op = kOperatorA);
  void PostPassenger(const std::string& id, const std::string& op = kOperatorA);
  std::string BookingJson(const std::string& id, const std::string& passenger, const std::string& driver,
                          const std::string& op = kOperatorA, const std::string& status = "WAITING_CONFIRMATION");

  // Access-log lines seen so far (plain lines holding a route name).
  std::vector<std::string> LogLines() const;
  std::string Sql(const std::string& sql);

  int port() const { return server_->Port(); }

  kindrel::testing::PgSettings pg_;
  std::string schema_;
  std::unique_ptr<kindrel::testing::FakeRoutingServer> routing_;
  std::shared_ptr<const storage::Storage> storage_;
  std::shared_ptr<const handler::KindrelServiceHandler> handler_;
  std::unique_ptr<HttpServer> server_;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kindrel::rest::testing
