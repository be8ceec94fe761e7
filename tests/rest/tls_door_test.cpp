// The REST door over TLS: answers to clients that trust its certificate, connections kept alive
// across requests, and the handshake under the same deadline as a request's header.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>

#include "door_fixture.hpp"
#include "fixtures/test_certificate.hpp"
#include "interoperability/kindrel-api/server/kindrel_api.hpp"
#include "httpd/tls_context.hpp"
#include "raw_connection.hpp"
#include "support/tls.hpp"

namespace kindrel::rest::testing {
namespace {

using namespace std::chrono_literals;
using kindrel::testing::TestCertificate;

// Runs the door with a certificate made for the test and talks to it both through libcurl and over
// bare sockets. The fixture loads the certificate, builds a TLS context from it and starts the
// server with that context in its options; the last test checks how the same context is read from
// a configuration. This callback gathers the answer for libcurl, which treats any return value
// other than the number of bytes offered as a failed transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class TlsDoorTest : public DoorTest {
 protected:
  void SetUp() override {
    auto identity = tls::LoadIdentity({cert_.certificate_file(), cert_.private_key_file()});
    // Loading can fail, or succeed without an identity, which stands for a plain door. Both must
    // stop the set-up, and the message tells them apart.
    ASSERT_TRUE(identity && *identity) << (identity ? "plain" : identity.error().message());
    auto context = httpd::NewTlsContext(**identity);
    ASSERT_TRUE(context) << context.error().message();
    // The test of the silent client needs the header deadline in these options to be well below
    // two seconds.
    ServerOptions options = QuickOptions();
    options.tls = *context;
    StartServer(options);
  }

  // Built before SetUp runs and kept for the whole test, as clients read the certificate file
  // later on.
  TestCertificate cert_;
};

TEST_F(TlsDoorTest, ServesTrustingClientsOnOneKeptAliveConnection) {
  // One handle serves all rounds because libcurl keeps the open connection with it; a new handle
  // each time would always connect anew.
  CURL* c = curl_easy_init();
  std::string body;
  const std::string url = "https://127.0.0.1:" + std::to_string(port()) + "/echo";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, cert_.certificate_file().c_str());
  // Keeps libcurl from using signals for its time-outs, which do not mix well with a process that
  // runs several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  for (int round = 0; round < 3; ++round) {
    // Collect only appends, so without this the second round would compare "echoecho".
    body.clear();
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK) << "round " << round;
    long status = 0, connects = -1;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Counts the connections opened by the last transfer alone: 1 in the first round, then 0 while
    // the connection is reused.
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "echo");
    EXPECT_EQ(connects, round == 0 ? 1 : 0) << "round " << round << " opened a connection of its own";
  }
  // Without the certificate to trust, the client refuses the server.
  curl_easy_setopt(c, CURLOPT_CAINFO, "/dev/null");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // Forces a new handshake, so that the refusal is not hidden by the connection already open.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  EXPECT_NE(curl_easy_perform(c), CURLE_OK);
  curl_easy_cleanup(c);
}

TEST_F(TlsDoorTest, SilentAndPlainClientsAreClosedWithoutAnAnswer) {
  RawConnection silent(port());
  ASSERT_TRUE(silent.connected());
  auto start = std::chrono::steady_clock::now();
  // The read waits up to 3 s but the close must come within 2 s, so a late close is told apart
  // from a prompt one.
  auto got = silent.ReadUntilClosed(3s);
  EXPECT_TRUE(got.closed) << "a client that never shakes hands is dropped at the header deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  RawConnection plain(port());
  // An HTTP request in clear text is no TLS handshake, so the connection must end before the route
  // can answer.
  ASSERT_TRUE(plain.Send(PlainGet("/echo")));
  auto answer = plain.ReadUntilClosed(3s);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes.find("echo"), std::string::npos) << "plain HTTP got an answer: " << answer.bytes;
}

TEST(RestTlsSettings, PlainUnlessBothFilesAreSet) {
  TestCertificate cert;
  auto plain = ReadTlsContext(config::Config());
  ASSERT_TRUE(plain) << plain.error().message();
  // Having no TLS settings is a success that holds a null context, not an error.
  EXPECT_EQ(*plain, nullptr);

  auto both =
      config::ParseConfig("services:\n  kindrel-api:\n    tls:\n      certificate_file: " + cert.certificate_file() +
                              "\n      private_key_file: " + cert.private_key_file() + "\n",
                          "yaml");
  ASSERT_TRUE(both);
  auto secured = ReadTlsContext(*both);
  ASSERT_TRUE(secured) << secured.error().message();
  EXPECT_NE(*secured, nullptr);

  // With only the certificate named, the reader must report an error that ends in the file's path;
  // falling back to plain HTTP would hide the mistake.
  auto one = config::ParseConfig(
      "services:\n  kindrel-api:\n    tls:\n      certificate_file: " + cert.certificate_file() + "\n", "yaml");
  ASSERT_TRUE(one);
  auto refused = ReadTlsContext(*one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), std::string(tls::kOnlyOneFile) + cert.certificate_file());
}

}  // namespace
}  // namespace kindrel::rest::testing
