// The graceful stop of the REST door: idle connections close at once, a request in flight is
// answered (and its connection then closed), nothing new is accepted, and a deadline that passes
// is reported.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "door_fixture.hpp"
#include "raw_connection.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

class DrainTest : public DoorTest {
 protected:
  // Sends GET /held on a new connection and waits until its handler holds a worker.
  std::unique_ptr<RawConnection> Held() {
    auto held = std::make_unique<RawConnection>(port());
    EXPECT_TRUE(held->Send(PlainGet("/held")));
    for (int i = 0; i < 200 && gate_->Waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(gate_->Waiting(), 1);
    return held;
  }
};

TEST_F(DrainTest, IdleConnectionsCloseAtOnceAndARequestInFlightIsAnswered) {
  StartServer(ServerOptions{});  // an idle connection would otherwise stay a minute
  RawConnection idle(port());
  ASSERT_TRUE(idle.Send(PlainGet("/echo")));
  ASSERT_NE(idle.ReadUntil("echo", 2s).bytes.find("200 OK"), std::string::npos);
  auto held = Held();

  const int listening_port = port();  // read before the listener closes
  std::atomic<bool> drained{false};
  std::thread drain([&] { drained = server_->Drain(std::chrono::steady_clock::now() + 10s); });
  auto closed = idle.ReadUntilClosed(2s);
  EXPECT_TRUE(closed.closed) << "the idle connection is closed at once";
  EXPECT_EQ(closed.bytes, "");
  for (int i = 0; i < 100 && RawConnection(listening_port).connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(RawConnection(listening_port).connected()) << "the listener is closed";

  gate_->Release();
  auto answer = held->ReadUntilClosed(2s);
  held.reset();  // as a client does on "Connection: close"; the server lingers until then
  EXPECT_TRUE(answer.closed);
  EXPECT_NE(answer.bytes.find("HTTP/1.1 200 OK"), std::string::npos) << answer.bytes;
  EXPECT_NE(answer.bytes.find("Connection: close"), std::string::npos) << answer.bytes;
  EXPECT_TRUE(answer.bytes.ends_with("held")) << answer.bytes;
  drain.join();
  EXPECT_TRUE(drained);
}

TEST_F(DrainTest, ARequestStillRunningAtTheDeadlineIsReported) {
  StartServer(QuickOptions());
  auto held = Held();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_->Drain(started + 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  gate_->Release();
}

}  // namespace
}  // namespace kindrel::rest::testing
