/*
 * Pairs each operator's webhook URL with its secret, signs event bodies and tells private
 * addresses from public ones. ReadWebhooks matches the two kinds of table entries by the operator
 * name after their prefix. Signature builds its header value on HexHmacSha256, and
 * IsPrivateAddress works on a socket address alone. No state is kept between calls.
 */
#include "events/webhooks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace kindrel::events {

inline constexpr std::string_view kWebhookRefused =
    "services.kindrel-api.authorized_operators: a webhook needs an http or https URL and a secret; left out "
    "the webhook of operator ";

bool IsWebhookEntry(std::string_view key) {
  return key.starts_with(kWebhookPrefix) || key.starts_with(kWebhookSecretPrefix);
}

std::string HexHmacSha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so the byte 0xaf is written "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string Signature(std::string_view secret, int64_t timestamp, std::string_view body) {
  const std::string t = std::to_string(timestamp);
  // The time is signed along with the body, so neither can be altered without breaking the
  // signature. For time 1700000000 and body {} the signed text is 1700000000.{}
  std::string signed_text = t + ".";
  signed_text.append(body);
  return "t=" + t + ",v1=" + HexHmacSha256(secret, signed_text);
}

namespace {

bool HttpUrl(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return (lower.starts_with("http://") && url.size() > 7) || (lower.starts_with("https://") && url.size() > 8);
}

}  // namespace

std::map<std::string, Webhook> ReadWebhooks(const config::Config& cfg, std::vector<std::string>& refused) {
  std::map<std::string, Webhook> hooks;
  auto table = cfg.GetStringMap("services.kindrel-api.authorized_operators");
  if (!table) return hooks;
  std::map<std::string, std::string> secrets;
  // Secrets are gathered in a pass of their own, so a webhook finds its secret wherever the two
  // stand in the table.
  for (const auto& [key, value] : *table)
    if (key.starts_with(kWebhookSecretPrefix)) secrets[key.substr(kWebhookSecretPrefix.size())] = value;
  for (const auto& [key, value] : *table) {
    // This skips the secrets as well: "webhook-secret:" has a hyphen where "webhook:" has its
    // colon.
    if (!key.starts_with(kWebhookPrefix)) continue;
    const std::string owner = key.substr(kWebhookPrefix.size());
    auto secret = secrets.find(owner);
    if (owner.empty() || !HttpUrl(value) || secret == secrets.end() || secret->second.empty()) {
      refused.push_back(std::string(kWebhookRefused) + owner);
      continue;
    }
    hooks[owner] = Webhook{value, secret->second};
  }
  return hooks;
}

bool IsPrivateAddress(const sockaddr* address) {
  auto v4 = [](uint32_t a) {
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 24) == 0 || (a >> 20) == (172u << 4 | 1) ||
           (a >> 16) == (192u << 8 | 168) || (a >> 16) == (169u << 8 | 254) || (a >> 22) == (100u << 2 | 1);
  };
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return v4(ntohl(in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      uint32_t a;
      std::memcpy(&a, b + 12, 4);
      return v4(ntohl(a));
    }
    // The masks keep only the prefix bits: 0xfe lets both fc and fd match fc00::/7, and 0xc0 keeps
    // the two bits that complete fe80::/10.
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) || (b[0] & 0xfe) == 0xfc ||
           (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
  }
  return true;  // no other family is reached over the network
}

}  // namespace kindrel::events
