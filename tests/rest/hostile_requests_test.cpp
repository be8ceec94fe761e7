// What no honest client sends, over real sockets: fields past the header limit, connections that
// stall, bodies framed two ways at once, handlers that throw. Each is answered or closed, and the
// server goes on serving.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "door_fixture.hpp"
#include "raw_connection.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The tests count status lines with it to learn how many requests the server
// answered.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One request on a fresh connection; what came back until the server closed it (or 3 s passed).
RawConnection::Received Exchange(int port, const std::string& bytes) {
  // Sending runs on its own thread so that reading can start before everything is sent. The result
  // of the send is ignored there, because the server may close the connection halfway through a
  // request it refuses.
  RawConnection c(port);
  EXPECT_TRUE(c.connected());
  // The server may refuse before it has read everything; sending on lets it drain what it reads.
  std::thread sender([&] { c.Send(bytes); });
  auto got = c.ReadUntilClosed(3s);
  // The thread uses the connection and the bytes by reference, so it has to end before this
  // function returns.
  sender.join();
  return got;
}

// Uses a fresh connection, because the ones before it were closed; what is tested is the server,
// not a surviving connection.
void ExpectStillServing(int port) {
  RawConnection c(port);
  ASSERT_TRUE(c.Send(PlainGet("/echo")));
  auto got = c.ReadUntil("echo", 3s);
  EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 200")) << got.bytes.substr(0, 200);
}

class HostileRequestsTest : public DoorTest {
 protected:
  // Every test here runs with the 300 ms time-outs, and the time bounds checked below are chosen
  // around that figure.
  void SetUp() override { StartServer(QuickOptions()); }
};

TEST_F(HostileRequestsTest, FieldsPastTheHeaderLimitAnswer431) {
  const std::string huge(65535, 'a');
  std::string many_small;
  // No field here is large; the sum is. Each line has 22 bytes besides its number, so the 2000
  // lines come to 44,000 bytes plus 6,890 digits, 50,890 in all.
  for (int i = 0; i < 2000; ++i) many_small += "X-Field-" + std::to_string(i) + ": 0123456789\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a field value of 64 KiB", "GET /echo HTTP/1.1\r\nHost: x\r\nX-A: " + huge + "\r\n\r\n"},
      {"a field name of 64 KiB", "GET /echo HTTP/1.1\r\nHost: x\r\nX" + huge + ": v\r\n\r\n"},
      {"many small fields", "GET /echo HTTP/1.1\r\nHost: x\r\n" + many_small + "\r\n"},
      {"a target of 64 KiB", "GET /echo?" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a trailer field of 64 KiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " + huge + "\r\n\r\n"},
      {"a chunk extension of 64 KiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=" + huge + "\r\na\r\n0\r\n\r\n"},
  };
  // The cases put the excess in different places: a value, a name, the number of fields, the
  // target, a trailer and a chunk extension. The last two arrive after the header has ended, so
  // the limit has to hold while a chunked body is read too.
  for (const auto& c : cases) {
    auto got = Exchange(port(), c.request);
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 431 ")) << c.what << ": " << got.bytes.substr(0, 200);
    EXPECT_TRUE(got.closed) << c.what;
  }
  ExpectStillServing(port());
}

TEST_F(HostileRequestsTest, StalledConnectionsAreClosedAtTheirDeadline) {
  struct Case {
    const char* what;
    std::string first;  // sent at once
    bool trickle;       // then one byte of a header every 50 ms
  } cases[] = {
      {"nothing sent", "", false},
      {"half a header", "GET /echo HTTP/1.1\r\nHost: x\r\n", false},
      {"a header trickled in", "GET /echo HTTP/1.1\r\n", true},
      {"one byte of a body of 100", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\na", false},
  };
  for (const auto& c : cases) {
    RawConnection conn(port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Send(c.first));
    RawConnection::Received got;
    if (c.trickle) {
      // At most 60 rounds of 50 ms, about 3 s. A byte every 50 ms keeps well inside 300 ms, so a
      // server that restarted its deadline at each byte would keep the connection past the 2500 ms
      // allowed below.
      for (int i = 0; i < 60 && !got.closed; ++i) {
        // The result is ignored because the server may close the connection between two bytes.
        conn.Send("X");
        got = conn.ReadUntilClosed(50ms);
      }
    } else {
      got = conn.ReadUntilClosed(3s);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(got.closed) << c.what;
    // A stalled request is cut off without an answer, so not even a status line may arrive.
    EXPECT_TRUE(got.bytes.empty()) << c.what << ": " << got.bytes;
    // The lower bound is a little under the 300 ms time-out, since the server may start its clock
    // before the test does. It rules out a connection closed for some other reason right away.
    EXPECT_GE(took, 250ms) << c.what;
    EXPECT_LT(took, 2500ms) << c.what;
  }
  ExpectStillServing(port());
}

TEST_F(HostileRequestsTest, IdleKeptAliveConnectionIsClosedAfterItsTimeOut) {
  RawConnection conn(port());
  ASSERT_TRUE(conn.Send(PlainGet("/echo")));
  ASSERT_TRUE(conn.ReadUntil("echo", 3s).bytes.starts_with("HTTP/1.1 200"));
  // a request within the idle time-out is served on the same connection
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(conn.Send(PlainGet("/echo")));
  ASSERT_TRUE(conn.ReadUntil("echo", 3s).bytes.starts_with("HTTP/1.1 200"));
  const auto start = std::chrono::steady_clock::now();
  auto got = conn.ReadUntilClosed(3s);
  EXPECT_TRUE(got.closed);
  // Shows that the idle time starts anew after each answer. Had it run on from the first one, the
  // 100 ms pause would have left only about 200 ms, less than the 250 ms asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(HostileRequestsTest, AmbiguousFramingIsAnswered400AndClosed) {
  // A complete second request, placed right behind each ambiguous one. A server that misjudged
  // where the first ends would answer this one as well.
  const std::string hidden = PlainGet("/echo");
  const char* codings[] = {
      "identity", "gzip", "xchunked", "chunked, identity", "gzip, chunked", "chunked, chunked", "chunked;q=1", "",
  };
  for (const char* coding : codings) {
    auto got = Exchange(
        port(), std::string("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding + "\r\n\r\n" + hidden);
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 400 ")) << coding << ": " << got.bytes;
    // A single status line means the hidden request was not answered. The check on closing then
    // makes sure that its bytes cannot be taken up later on the same connection.
    EXPECT_EQ(Count(got.bytes, "HTTP/1.1 "), 1u) << coding << ": the body was read as a request: " << got.bytes;
    EXPECT_TRUE(got.closed) << coding;
  }
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"two Transfer-Encoding lines",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           hidden},
      {"chunked beside a Content-Length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + hidden},
      {"HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n" + hidden},
      {"two Host lines", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + hidden},
  };
  // The same check for doubtful headers: chunked given twice, chunked next to a length, and a Host
  // that is missing or doubled.
  for (const auto& c : cases) {
    auto got = Exchange(port(), c.request);
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 400 ")) << c.what << ": " << got.bytes;
    EXPECT_EQ(Count(got.bytes, "HTTP/1.1 "), 1u) << c.what << ": " << got.bytes;
    EXPECT_TRUE(got.closed) << c.what;
  }
}

TEST_F(HostileRequestsTest, UnambiguousFramingIsServed) {
  struct Case {
    const char* what;
    std::string request;
    // POST /echo answers the length of the decoded body, so the chunk "abc" gives "3" and "ab"
    // gives "2"; chunk sizes and trailers must not be counted.
    std::string body;
  } cases[] = {
      {"chunked in capitals",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "3"},
      {"chunked with a small trailer",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n\r\n", "2"},
      {"HTTP/1.0 without Host", "GET /echo HTTP/1.0\r\n\r\n", "echo"},
  };
  for (const auto& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.request));
    auto got = conn.ReadUntil(c.body, 3s);
    // The minor version is left open because one of the cases asks with HTTP/1.0. That case also
    // shows that a missing Host is refused only for HTTP/1.1.
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.")) << c.what;
    EXPECT_NE(got.bytes.find(" 200 "), std::string::npos) << c.what << ": " << got.bytes;
    // The blank line in front of the body pins down the whole body, not just its last characters.
    EXPECT_TRUE(got.bytes.ends_with("\r\n\r\n" + c.body)) << c.what << ": " << got.bytes;
  }
}

TEST_F(HostileRequestsTest, ThrowingHandlerIsAnswered500WithOneLogLine) {
  auto got = Exchange(port(), PlainGet("/throws"));
  EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 500 ")) << got.bytes;
  auto lines = LogLinesWith(std::string(kRequestFailed));
  // Has to stop the test on a mismatch, because the next line reads the first element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("handler gave up"), std::string::npos) << lines[0];
  // The exception must end with its own request, so another one is served afterwards.
  ExpectStillServing(port());
}

}  // namespace
}  // namespace kindrel::rest::testing
