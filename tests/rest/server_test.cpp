// Start-up of the REST door: listen addresses and the fatal line when serving cannot start.

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "fixtures/service_settings.hpp"
#include "http_test_client.hpp"
#include "interoperability/kindrel-api/server/http_server.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"

namespace kindrel::rest::testing {
namespace {

// The REST door's settings as the service reads them from a configuration naming `address`.
DoorSettings DoorWithAddress(const std::string& address) {
  const auto read = kindrel::testing::ReadServiceConfig("services:\n  kindrel-api:\n    enable: true\n    address: \"" +
                                                        address + "\"\n");
  return read.settings.rest.value_or(DoorSettings{});
}

std::shared_ptr<const openapi::MuxRouter> RouterWithoutBackends() {
  // no request in these tests reaches a service, so none needs the storage or the handler
  const DoorSettings door = DoorWithAddress("");
  return NewAPIRouter(door.operators, nullptr, nullptr, door.relay_messages);
}

TEST(ServerStartTest, AllInterfacesAndPortZero) {
  auto server = HttpServer::Listen(":0", RouterWithoutBackends());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  // Port 0 lets the system choose a free port, so Port has to report the one actually bound and
  // not the one asked for.
  EXPECT_GT((*server)->Port(), 0);
  // The 404 comes from the router itself, which shows that the server accepts and answers without
  // reaching a backend.
  EXPECT_EQ(Send((*server)->Port(), Call{"GET", "/nowhere", {}, "", false}).status, 404);
  (*server)->Stop();
}

TEST(ServerStartTest, EmptyAddressMeansPort80) {
  auto server = HttpServer::Listen("", RouterWithoutBackends());
  // Whether port 80 can be bound depends on the machine: it may need privileges or be in use. Both
  // outcomes name the port, so either proves how the empty address was read.
  if (server) {
    EXPECT_EQ((*server)->Port(), 80);
  } else {
    // Only the beginning is compared, because the reason after it comes from the system.
    EXPECT_TRUE(server.error().message().starts_with("listen tcp :80: ")) << server.error().message();
  }
}

TEST(ServerStartTest, MalformedAddresses) {
  // The cases fail at successive steps: no colon to split host from port, a port above 65535, and
  // a name that is no known service. The message repeats the full address and then the part that
  // was at fault.
  struct Case {
    const char* address;
    const char* error;
  } cases[] = {
      {"localhost", "listen tcp localhost: address localhost: missing port in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      {"127.0.0.1:nosuchservice", "listen tcp 127.0.0.1:nosuchservice: lookup tcp/nosuchservice: unknown port"},
  };
  for (const auto& c : cases) {
    auto server = HttpServer::Listen(c.address, RouterWithoutBackends());
    ASSERT_FALSE(server.has_value()) << c.address;
    EXPECT_EQ(server.error().message(), c.error);
  }
}

TEST(ServerStartDeathTest, PortInUseEndsTheProcessWithOnePlainLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor busy(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // the death test runs in a fresh process, which takes a busy port of its own
  const std::string address = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
  // As the service starts the door, then waits on it.
  EXPECT_EXIT(kindrel::rest::Start(DoorWithAddress(address), nullptr, nullptr)->Wait(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} listen tcp 127\\.0\\.0\\.1:[0-9]+: "
              "bind: Address already in use\n$");
}

}  // namespace
}  // namespace kindrel::rest::testing
