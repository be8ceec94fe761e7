#pragma once

#include <string_view>

namespace kindrel::settings {

// The API keys that config.example.yaml shows as placeholders, each in its plain form and as the
// "sha256:" entry that keeps it at rest. A table holding one of them would let in anyone who read
// the example, so the service refuses to start with it.
inline constexpr std::string_view kSampleKeys[] = {
    "$2a$10$replace.this.with/a.long.random.key.of.your.own.0123456789abcde",
    "sha256:1e38b956157ee30b18ee2a5bd39040a3b3b2cdefecbb4eaeb6b7f55ef8bc0a08",
    "$2a$10$replace.this.with/another.key.of.your.own.0123456789abcdef",
    "sha256:f1526f688477c58367de3e2aeb4e973ae1f92af6523a01d1e4decb9e1adb1b72",
};

// Keys shorter than this are taken, with a warning: a short key is easier to guess.
inline constexpr size_t kShortKey = 32;

}  // namespace kindrel::settings
