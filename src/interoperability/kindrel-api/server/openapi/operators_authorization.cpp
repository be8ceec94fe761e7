#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"

#include "events/webhooks.hpp"

#include <algorithm>

#include <memory>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <boost/json/value.hpp>

#include "support/json_reader.hpp"

namespace kindrel::openapi {

namespace {

inline constexpr std::string_view kBearer = "Bearer";

// The presented key when the header is exactly two pieces split at single blanks, the first "Bearer".
std::optional<std::string_view> PresentedKey(std::string_view header) {
  size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  if (header.substr(0, blank) != kBearer) return std::nullopt;
  std::string_view key = header.substr(blank + 1);
  if (key.find(' ') != std::string_view::npos) return std::nullopt;
  return key;
}

bool FoldsTo(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != name[i]) return false;
  }
  return true;
}

// The operator a record would hold after decoding: the request decoder matches member names without
// regard to letter case, lets a later member overwrite an earlier one and leaves the value alone on
// null, so the check reads the body the same way. Otherwise a body could name one operator to the
// check ("operator") and another to the record ("Operator").
struct Named {
  bool found = false;
  std::string value;
};

void ReadOperator(const boost::json::object& object, Named& out) {
  for (const auto& member : object) {
    if (!FoldsTo(std::string_view(member.key().data(), member.key().size()), "operator")) continue;
    if (member.value().is_string()) {
      out.found = true;
      out.value.assign(member.value().get_string().data(), member.value().get_string().size());
    }
  }
}

// The operator a body names, if its first JSON value is an object naming one.
std::optional<std::string> OperatorInBody(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto value = json::ParseOne(body);  // the decoder, too, reads the first value only
  if (!value || !value->is_object()) return std::nullopt;
  const auto& object = value->get_object();
  Named top;
  ReadOperator(object, top);
  if (top.found) return top.value;
  Named in_user;
  for (const auto& member : object) {
    if (!FoldsTo(std::string_view(member.key().data(), member.key().size()), "user")) continue;
    if (member.value().is_object()) ReadOperator(member.value().get_object(), in_user);
  }
  if (in_user.found) return in_user.value;
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<AuthorizedOperators::Digest> DecodeHexDigest(std::string_view hex) {
  AuthorizedOperators::Digest digest{};
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    int high = HexDigit(hex[2 * i]);
    int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

}  // namespace

AuthorizedOperators::Digest Sha256(std::string_view text) {
  AuthorizedOperators::Digest digest{};
  unsigned int length = 0;
  // SHA-256 of a memory buffer cannot fail short of memory exhaustion, which ends the process anyway.
  // Fetched once: given the built-in descriptor, every digest would look the algorithm up again.
  static const EVP_MD* const sha256 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  // Every request digests its key: each thread keeps one context, since making and freeing one
  // costs more than the digest of a key. Without a context, the one-shot form makes its own.
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                     &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex2(context.get(), sha256, nullptr) == 1 &&
      EVP_DigestUpdate(context.get(), text.data(), text.size()) == 1 &&
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1)
    return digest;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, sha256, nullptr);
  return digest;
}

AuthorizedOperators::AuthorizedOperators(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  for (const auto& [key, owner] : entries) Add(key, owner);
}

AuthorizedOperators::AuthorizedOperators(const std::map<std::string, std::string>& entries) {
  for (const auto& [key, owner] : entries) Add(key, owner);
}

void AuthorizedOperators::Add(std::string_view configured_key, const std::string& written_owner) {
  // The operators' webhooks share the table; their entries are no keys, whoever reads the table.
  if (events::IsWebhookEntry(configured_key)) return;
  std::string owner = written_owner;
  if (owner.size() > kUnlimitedMark.size() && owner.ends_with(kUnlimitedMark)) {
    owner.resize(owner.size() - kUnlimitedMark.size());
    if (std::find(unlimited_.begin(), unlimited_.end(), owner) == unlimited_.end()) unlimited_.push_back(owner);
  }
  if (!configured_key.starts_with(kHashedKeyPrefix)) {
    entries_.push_back(Entry{Sha256(configured_key), owner});
    return;
  }
  auto digest = DecodeHexDigest(configured_key.substr(kHashedKeyPrefix.size()));
  if (!digest) {
    malformed_.push_back(owner);
    return;
  }
  entries_.push_back(Entry{*digest, owner});
}

const std::vector<AuthorizedOperators::Entry>& AuthorizedOperators::Current() const {
  const auto* replaced = current_.load(std::memory_order_acquire);
  return replaced != nullptr ? *replaced : entries_;
}

void AuthorizedOperators::Replace(const AuthorizedOperators& fresh) {
  std::lock_guard lock(replacing_);
  replacements_.push_back(std::make_unique<const std::vector<Entry>>(fresh.Current()));
  current_.store(replacements_.back().get(), std::memory_order_release);
}

std::vector<std::string> AuthorizedOperators::Owners() const {
  std::vector<std::string> owners;
  for (const auto& entry : Current()) owners.push_back(entry.owner);
  for (const auto& owner : malformed_) owners.push_back(owner);
  return owners;
}

const std::string* AuthorizedOperators::OwnerOf(std::string_view key) const {
  const Digest presented = Sha256(key);
  // Every entry is compared, whatever matched before, and each comparison takes the same time.
  const std::string* owner = nullptr;
  for (const auto& entry : Current())
    if (CRYPTO_memcmp(entry.digest.data(), presented.data(), presented.size()) == 0) owner = &entry.owner;
  return owner;
}

bool CheckOperatorAuthorization(Request& request, const AuthorizedOperators& operators) {
  auto header = request.HeaderValue("Authorization");
  if (!header || header->empty()) return false;
  auto key = PresentedKey(*header);
  if (!key) return false;
  // The body is held in memory whole, so the decoder afterwards reads exactly the bytes read here.
  std::optional<std::string> named = OperatorInBody(request.body);
  if (!named) {
    std::string query_operator = request.Query("operator");
    if (!query_operator.empty()) named = std::move(query_operator);
  }
  if (!named) return false;
  const std::string* owner = operators.OwnerOf(*key);
  return owner != nullptr && *owner == *named;
}

}  // namespace kindrel::openapi
