#pragma once

#include <array>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interoperability/kindrel-api/server/openapi/http.hpp"

namespace kindrel::openapi {

// The prefix of a key written at rest as the SHA-256 digest of the key: "sha256:" and 64 hex digits.
inline constexpr std::string_view kHashedKeyPrefix = "sha256:";
// Written after an operator's name in its entry (one blank, then the word), it frees that operator's
// keys from the door's rate limit; the name is the text before it.
inline constexpr std::string_view kUnlimitedMark = " unlimited";

// API key to the name of the operator that owns it. Filled once at start-up. Each configured key is
// either the key itself (exact text, case included) or its hashed form "sha256:<hex digest>". Every key
// is held as its digest, and a presented key is compared with every entry in constant time, so neither
// the table nor the time an answer takes tells anything about the keys.
class AuthorizedOperators {
 public:
  using Digest = std::array<unsigned char, 32>;

  AuthorizedOperators() = default;
  // Entries as configured: configured key → operator name.
  AuthorizedOperators(std::initializer_list<std::pair<const std::string, std::string>> entries);
  explicit AuthorizedOperators(const std::map<std::string, std::string>& entries);

  // The operator owning `key`, or null when no entry holds it.
  const std::string* OwnerOf(std::string_view key) const;

  // Operators whose configured key starts with "sha256:" but holds no 64 hex digits; those entries are
  // left out, since no key could ever match them.
  const std::vector<std::string>& Malformed() const { return malformed_; }

  bool empty() const { return Current().empty(); }

  // Puts the entries of `fresh` in place of these, at once for every request that checks a key
  // afterwards (keys rotated without a restart). The entries replaced are kept as long as this table
  // lives, so an owner's name handed out before stays valid; a table is replaced seldom.
  void Replace(const AuthorizedOperators& fresh);

  // Operators with an entry marked kUnlimitedMark (as read at start).
  const std::vector<std::string>& Unlimited() const { return unlimited_; }
  // Every operator named by an entry.
  std::vector<std::string> Owners() const;

 private:
  void Add(std::string_view configured_key, const std::string& owner);

  struct Entry {
    Digest digest;
    std::string owner;
  };
  // The entries in force: those of the constructor until Replace, then the last replacement's.
  const std::vector<Entry>& Current() const;

  std::vector<Entry> entries_;
  std::vector<std::string> malformed_;
  std::vector<std::unique_ptr<const std::vector<Entry>>> replacements_;
  std::atomic<const std::vector<Entry>*> current_{nullptr};
  std::mutex replacing_;
  std::vector<std::string> unlimited_;
};

// SHA-256 of `text`.
AuthorizedOperators::Digest Sha256(std::string_view text);

inline constexpr std::string_view kUnauthorizedMessage = "Unauthorized request. Check your operator / API Key.";

// True when "Authorization" is "Bearer <key>" (one blank), the key is in the table, and its operator is
// exactly the one the request names: the body's "operator", else its "user"."operator" (a JSON string,
// even empty), else the first "operator" query value when not empty. The body is read as the request
// decoder reads it (its first JSON value, member names in any letter case, the last one winning), so
// the operator checked is the operator stored. The body is read once and kept whole for the decoder. Writes no response
// and no log line.
bool CheckOperatorAuthorization(Request& request, const AuthorizedOperators& operators);

}  // namespace kindrel::openapi
