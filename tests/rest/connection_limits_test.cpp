// The connection cap and running out of descriptors, over real sockets.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "door_fixture.hpp"
#include "raw_connection.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

bool Served(RawConnection& c, const std::string& target = "/echo", const std::string& body = "echo") {
  if (!c.Send(PlainGet(target))) return false;
  auto got = c.ReadUntil(body, 5s);
  return got.bytes.starts_with("HTTP/1.1 200") && got.bytes.ends_with(body);
}

class ConnectionLimitsTest : public DoorTest {
 protected:
  void StartWithCap(size_t cap) {
    ServerOptions options;
    options.max_connections = cap;
    StartServer(options);
  }
};

TEST_F(ConnectionLimitsTest, PastTheCapTheLongestIdleConnectionMakesRoom) {
  StartWithCap(3);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(Served(idle.back())) << i;
    std::this_thread::sleep_for(20ms);  // a clear order of idleness
  }
  RawConnection newcomer(port());
  EXPECT_TRUE(Served(newcomer));
  EXPECT_TRUE(idle[0].ReadUntilClosed(2s).closed) << "the longest idle connection is closed";
  EXPECT_FALSE(idle[1].ReadUntilClosed(200ms).closed);
  EXPECT_FALSE(idle[2].ReadUntilClosed(200ms).closed);
  EXPECT_TRUE(Served(idle[2]));
}

TEST_F(ConnectionLimitsTest, PastTheCapWithEveryConnectionBusyANewOneIsRefused) {
  StartWithCap(2);
  RawConnection a(port()), b(port());
  ASSERT_TRUE(a.Send(PlainGet("/held")));
  ASSERT_TRUE(b.Send(PlainGet("/held")));
  for (int i = 0; i < 200 && gate_->Waiting() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(gate_->Waiting(), 2);

  RawConnection refused(port());
  refused.Send(PlainGet("/echo"));
  auto got = refused.ReadUntilClosed(2s);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");

  gate_->Release();
  EXPECT_TRUE(a.ReadUntil("held", 5s).bytes.ends_with("held"));
  EXPECT_TRUE(b.ReadUntil("held", 5s).bytes.ends_with("held"));
  // Both count as idle once the server has seen their answers written, which may come a moment
  // after the client read them: from then on a newcomer is served, one of them making room.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    RawConnection later(port());
    served = Served(later);
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Lowers this process's soft descriptor limit for the test's life, and fills it up on request.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 64);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorsExhausted() {
    Free();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Takes every free descriptor but `spare`.
  void Fill(int spare) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    for (int i = 0; i < spare && !fillers_.empty(); ++i) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  void Free() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST_F(ConnectionLimitsTest, OutOfDescriptorsHeldConnectionsAreServedAndAcceptingResumes) {
  StartWithCap(4096);
  RawConnection held(port());
  ASSERT_TRUE(Served(held));
  {
    DescriptorsExhausted exhausted;
    exhausted.Fill(1);
    RawConnection waiting(port());  // takes the last descriptor; the server cannot accept it
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waiting.Send(PlainGet("/echo")));
    EXPECT_TRUE(Served(held)) << "a held connection is served while accepting fails";
    EXPECT_EQ(waiting.ReadUntil("echo", 500ms).bytes, "") << "accepted although no descriptor was free";
    exhausted.Free();
    auto got = waiting.ReadUntil("echo", 5s);
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 200")) << "accepting resumed once descriptors were free";
  }
  RawConnection fresh(port());
  EXPECT_TRUE(Served(fresh));
}

}  // namespace
}  // namespace kindrel::rest::testing
