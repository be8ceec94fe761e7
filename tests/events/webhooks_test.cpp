/*
 * Pins down how webhook support classes an address as private, signs a body and recognises its own
 * keys, by calling each function directly with fixed inputs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/webhooks.hpp"

namespace kindrel::events {
namespace {

bool Private(const std::string& text) {
  sockaddr_storage s{};
  // inet_pton returns 1 only for valid text, so anything that is not IPv4 is tried as IPv6.
  if (inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
    s.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1) << text;
    s.ss_family = AF_INET6;
  }
  return IsPrivateAddress(reinterpret_cast<const sockaddr*>(&s));
}

TEST(WebhookAddresses, LoopbackPrivateAndLinkLocalAreTold) {
  for (const char* a :
       {"127.0.0.1", "127.255.0.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
        "0.0.0.0", "100.64.0.1", "::1", "::", "fe80::1", "fc00::1", "fd12::3", "::ffff:127.0.0.1", "::ffff:10.0.0.1"})
    EXPECT_TRUE(Private(a)) << a;
  for (const char* a :
       {"8.8.8.8", "172.32.0.1", "172.15.255.255", "192.169.0.1", "100.128.0.1", "2001:db8::1", "::ffff:93.184.216.34"})
    EXPECT_FALSE(Private(a)) << a;
}

TEST(WebhookSignature, IsTheHmacOfTheTimestampAndTheBody) {
  // RFC 4231, test case 2.
  EXPECT_EQ(HexHmacSha256("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The signed text is timestamp, dot, body, so changing either part changes the signature.
  EXPECT_EQ(Signature("Jefe", 1700000000, R"({"id":1})"),
            "t=1700000000,v1=" + HexHmacSha256("Jefe", R"(1700000000.{"id":1})"));
}

TEST(WebhookEntries, AreToldFromKeys) {
  EXPECT_TRUE(IsWebhookEntry("webhook:a.example"));
  EXPECT_TRUE(IsWebhookEntry("webhook-secret:a.example"));
  // The prefix counts only at the start of the key.
  EXPECT_FALSE(IsWebhookEntry("$2a$10$webhook:"));
  EXPECT_FALSE(IsWebhookEntry("sha256:00"));
}

}  // namespace
}  // namespace kindrel::events
