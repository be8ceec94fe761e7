// One operator's load against the door's bounds: its requests past its rate, its share of the
// workers, its connections or the memory of answers are refused at once with Retry-After, while
// another operator's requests are served.

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include "door_fixture.hpp"
#include "raw_connection.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

// Each key stands for one operator. The first one causes the load, the second must still be
// served, and the third is exempt from the rate.
const std::string kAttackerKey = "attacker-key-0123456789";
const std::string kVictimKey = "victim-key-0123456789";
const std::string kFreeKey = "free-key-0123456789";

// An HTTP/1.1 request without a Connection field leaves the connection open, so one connection can
// carry several of these in turn.
std::string KeyedGet(const std::string& target, const std::string& key) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + key + "\r\n\r\n";
}

// The head of an answer: its status line and fields.
std::string StatusLine(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

class FairnessTest : public DoorTest {
 protected:
  ServerOptions Options() {
    ServerOptions options;
    // The operator's name is followed by the word "unlimited" only for the free key; the rate test
    // relies on that difference.
    options.operators = std::make_shared<const openapi::AuthorizedOperators>(
        std::map<std::string, std::string>{{kAttackerKey, "attacker.example.org"},
                                           {kVictimKey, "victim.example.org"},
                                           {kFreeKey, "free.example.org unlimited"}});
    return options;
  }
  // Sends a keyed GET and reads its whole answer.
  std::string Ask(RawConnection& c, const std::string& target, const std::string& key, const std::string& body_end) {
    // A failed send gives an empty string, so the caller's comparison of the status line fails
    // with a message instead of ending the test here.
    if (!c.Send(KeyedGet(target, key))) return "";
    return c.ReadUntil(body_end, 5s).bytes;
  }
  void WaitForHeld(int n) {
    // Polls for up to 500 x 10 ms, about 5 s. The loop ends at n or more, but the check after it
    // wants exactly n, so a handler too many in the gate fails as well.
    for (int i = 0; i < 500 && gate_->Waiting() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(gate_->Waiting(), n);
  }
};

TEST_F(FairnessTest, RequestsPastAnOperatorsRateAreAnswered429WithRetryAfter) {
  ServerOptions options = Options();
  // At 0.01 tokens a second, a new token takes 100 s. With a burst of 2, the first two requests
  // use up the allowance and the third is refused.
  options.rate_per_second = 0.01;  // no token comes back during the test
  options.rate_burst = 2;
  StartServer(options);
  RawConnection attacker(port()), victim(port()), free(port());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(StatusLine(Ask(attacker, "/echo", kAttackerKey, "echo")), "HTTP/1.1 200 OK") << i;
  const std::string refused = Ask(attacker, "/echo", kAttackerKey, "retry later\"\n");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with("\"too many requests: retry later\"\n")) << refused;
  // Asking again on the same connection shows two things: the refusal did not close it, and the
  // operator is still over its rate.
  EXPECT_EQ(StatusLine(Ask(attacker, "/echo", kAttackerKey, "retry later\"\n")), "HTTP/1.1 429 Too Many Requests")
      << "the connection stays open";
  EXPECT_EQ(StatusLine(Ask(victim, "/echo", kVictimKey, "echo")), "HTTP/1.1 200 OK");
  // Ten requests are five times the burst of 2, so they would not all pass if this operator were
  // metered.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(StatusLine(Ask(free, "/echo", kFreeKey, "echo")), "HTTP/1.1 200 OK") << i;
  // Requests without a known key cost no storage and are not counted against any operator.
  RawConnection keyless(port());
  // The test's routes do not check keys, so an unknown key still gets 200. Five requests exceed
  // the burst of 2, which shows that they share no operator's allowance.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusLine(Ask(keyless, "/echo", "unknown", "echo")), "HTTP/1.1 200 OK") << i;
}

TEST_F(FairnessTest, AnOperatorPastItsShareOfWorkersIsRefusedAtOnceWhileAnotherIsServed) {
  ServerOptions options = Options();
  options.io_threads = 1;       // no handler runs on the I/O thread
  options.workers = 1;          // one worker for each operator, two in all
  options.max_connections = 8;  // the queue of waiting requests: 8, 4 for each operator
  options.max_operator_connections = 8;
  StartServer(options);
  // The vector keeps the connections open until their answers are read at the end; a client that
  // left would have its queued request dropped.
  std::vector<RawConnection> held;
  held.emplace_back(port());
  ASSERT_TRUE(held.back().Send(KeyedGet("/held", kAttackerKey)));
  WaitForHeld(1);
  // One request already occupies the operator's only worker, so these four fill its half of the
  // queue of 8. The next one, its sixth, has no place left.
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(port());
    ASSERT_TRUE(held.back().Send(KeyedGet("/held", kAttackerKey)));
  }
  RawConnection refused(port());
  const auto before = std::chrono::steady_clock::now();
  const std::string answer = Ask(refused, "/held", kAttackerKey, "retry later\"\n");
  // The gate is still shut here, so an answer within 4 s cannot have come from waiting for the
  // held worker.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  EXPECT_EQ(gate_->Waiting(), 1) << "the queued requests wait without a worker";

  RawConnection victim(port());
  // The second worker is free because one operator may hold only one of the two, so this request
  // passes the four that are queued.
  EXPECT_EQ(StatusLine(Ask(victim, "/echo", kVictimKey, "echo")), "HTTP/1.1 200 OK");
  // The gate stays open once released, so the four queued requests run straight through it as they
  // get the worker.
  gate_->Release();
  for (auto& c : held) EXPECT_TRUE(c.ReadUntil("held", 5s).bytes.ends_with("held"));
}

TEST_F(FairnessTest, QueuedWorkOfAClientThatHasGoneIsDropped) {
  ServerOptions options = Options();
  options.io_threads = 1;
  options.workers = 1;
  options.operator_share = 1;  // one worker in all
  StartServer(options);
  RawConnection holder(port());
  ASSERT_TRUE(holder.Send(KeyedGet("/held", kAttackerKey)));
  WaitForHeld(1);
  {
    // The connection lives only in this inner block. It closes at the end of the block, while its
    // request still waits behind the held one.
    RawConnection gone(port());
    ASSERT_TRUE(gone.Send(KeyedGet("/count", kVictimKey)));
    std::this_thread::sleep_for(100ms);  // read and queued behind the held request
  }
  std::this_thread::sleep_for(100ms);
  gate_->Release();
  EXPECT_TRUE(holder.ReadUntil("held", 5s).bytes.ends_with("held"));
  RawConnection later(port());
  // The counter starts at 0 and is raised before it is written out. An answer of 1 means this is
  // the first run; had the dropped request run, it would be 2.
  EXPECT_TRUE(Ask(later, "/count", kVictimKey, "1").ends_with("\r\n\r\n1")) << "the gone client's request never ran";
}

TEST_F(FairnessTest, OneOperatorsConnectionsCannotFillTheCap) {
  ServerOptions options = Options();
  options.max_connections = 10;
  options.max_operator_connections = 2;
  StartServer(options);
  RawConnection a(port()), b(port());
  ASSERT_TRUE(a.Send(KeyedGet("/held", kAttackerKey)));
  ASSERT_TRUE(b.Send(KeyedGet("/held", kAttackerKey)));
  // Both held handlers must be in the gate before the third connection is tried, so that the
  // operator is known to be at its limit of 2. The overall cap of 10 is then still far off, and
  // the refusal can only come from the operator's own limit.
  WaitForHeld(2);
  RawConnection third(port());
  const std::string answer = Ask(third, "/echo", kAttackerKey, "retry later\"\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  // Unlike a refusal for the rate, this one also closes the connection, since the connection
  // itself is what is over the limit.
  EXPECT_TRUE(third.ReadUntilClosed(2s).closed);
  RawConnection victim(port());
  EXPECT_EQ(StatusLine(Ask(victim, "/echo", kVictimKey, "echo")), "HTTP/1.1 200 OK");
}

TEST_F(FairnessTest, AnswersPastTheMemoryOfAnswersInFlightAreRefused) {
  ServerOptions options = Options();
  // The bound is 40 MiB and each big answer is 32 MiB, so one fits but two would need 64 MiB.
  options.max_answer_bytes = 40 << 20;
  StartServer(options);
  const std::string big = "/big?bytes=" + std::to_string(32 << 20);
  // A client that asks and never reads holds its answer.
  RawConnection slow(port());
  ASSERT_TRUE(slow.Send(KeyedGet(big, kAttackerKey)));
  // Gives the first answer time to be built and counted before the second client asks for its own.
  std::this_thread::sleep_for(300ms);
  RawConnection second(port());
  const std::string answer = Ask(second, big, kVictimKey, "retry later\"\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos);
  EXPECT_EQ(StatusLine(Ask(second, "/echo", kVictimKey, "echo")), "HTTP/1.1 200 OK") << "small answers pass";
  // Once the slow client has taken its answer, the memory is free again.
  size_t taken = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The body is made up of the letter x, so the marker "never" does not turn up in it, and each
  // call hands back whatever arrived within its 100 ms.
  while (taken < size_t{32 << 20} && std::chrono::steady_clock::now() < deadline)
    taken += slow.ReadUntil("never", 100ms).bytes.size();
  EXPECT_GT(taken, size_t{32 << 20});
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    RawConnection third(port());
    served = StatusLine(Ask(third, "/big?bytes=" + std::to_string(1 << 20), kVictimKey, "xxxx")) == "HTTP/1.1 200 OK";
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(FairnessTest, ARequestWaitingForAWorkerPastTheQueueTimeOutIsAnsweredBusyAndNeverRuns) {
  ServerOptions options = Options();
  options.io_threads = 1;
  options.workers = 1;
  options.operator_share = 1;
  // The time-out is far shorter than the gate's 20 s, so the queued request gives up while the
  // only worker is still held.
  options.queue_timeout = 200ms;
  StartServer(options);
  RawConnection holder(port());
  ASSERT_TRUE(holder.Send(KeyedGet("/held", kAttackerKey)));
  WaitForHeld(1);
  RawConnection waiting(port());
  const std::string answer = Ask(waiting, "/count", kVictimKey, "retry later\"\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  gate_->Release();
  EXPECT_TRUE(holder.ReadUntil("held", 5s).bytes.ends_with("held"));
  // The same connection is used again, so the busy answer must have left it open. A count of 1
  // shows that the request given up earlier did not reach its handler.
  EXPECT_TRUE(Ask(waiting, "/count", kVictimKey, "1").ends_with("\r\n\r\n1")) << "the given-up request never ran";
}

}  // namespace
}  // namespace kindrel::rest::testing
