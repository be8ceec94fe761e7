#pragma once

// The operators' webhooks: where each one's events are sent, how they are signed, and which
// addresses a webhook may reach.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

struct sockaddr;

namespace kindrel::events {

// Entries of services.kindrel-api.authorized_operators that are no API keys: "webhook:<operator>"
// holds the operator's webhook URL, "webhook-secret:<operator>" the secret its events are signed
// with. No API key holds a colon, so these never match a key, and a table without them is read as
// it always was.
inline constexpr std::string_view kWebhookPrefix = "webhook:";
inline constexpr std::string_view kWebhookSecretPrefix = "webhook-secret:";
bool IsWebhookEntry(std::string_view configured_key);

// The header of the signature: "t=<Unix seconds>,v1=<hex HMAC-SHA256 of '<t>.<body>' with the secret>".
inline constexpr std::string_view kSignatureHeader = "Kindrel-Signature";
inline constexpr std::string_view kEventIdHeader = "Kindrel-Event-Id";
std::string Signature(std::string_view secret, int64_t timestamp, std::string_view body);
std::string HexHmacSha256(std::string_view key, std::string_view message);

struct Webhook {
  std::string url;
  std::string secret;
};

// The operators' webhooks from the operator table. An entry whose URL is not http(s), or that has
// no secret, is left out, with one line naming the operator (never the secret) put in `refused`
// for the start to write.
std::map<std::string, Webhook> ReadWebhooks(const config::Config& cfg, std::vector<std::string>& refused);

// Whether an address is one that only the local machine or a private network reaches: loopback,
// private ranges, link-local, unique-local, unspecified (IPv4-mapped IPv6 addresses as their IPv4).
bool IsPrivateAddress(const sockaddr* address);

}  // namespace kindrel::events
