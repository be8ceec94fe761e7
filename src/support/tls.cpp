/*
 * Loads a server's certificate chain and private key from PEM files and checks that they match.
 * LoadIdentity reads both files as text, parses the first certificate and the key with OpenSSL
 * only to check them, and returns the text itself. The Free structs let unique_ptr release each
 * OpenSSL object on every return path.
 */
#include "support/tls.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kindrel::tls {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A missing path or a directory gives nullopt without throwing, through the error_code overload.
// An empty file gives an empty string, which LoadIdentity then refuses for holding no certificate
// or key.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The BIO reads text's own memory without a copy, so text must outlive it.
std::unique_ptr<BIO, BioFree> MemoryOf(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Never prompts on a terminal for a passphrase: an encrypted key is refused instead.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

Result<std::optional<Identity>> LoadIdentity(const Files& files) {
  const bool has_certificate = !files.certificate_file.empty();
  const bool has_key = !files.private_key_file.empty();
  if (!has_certificate && !has_key) return std::optional<Identity>();
  if (!has_certificate || !has_key)
    return Fail(Error::InvalidArgument(std::string(kOnlyOneFile) +
                                       (has_certificate ? files.certificate_file : files.private_key_file)));

  auto chain = ReadWhole(files.certificate_file);
  if (!chain) return Fail(Error::InvalidArgument(std::string(kUnreadableFile) + files.certificate_file));
  auto key_text = ReadWhole(files.private_key_file);
  if (!key_text) return Fail(Error::InvalidArgument(std::string(kUnreadableFile) + files.private_key_file));

  auto chain_bio = MemoryOf(*chain);
  // Reads only the first certificate in the file; any intermediates after it are passed on
  // unparsed.
  std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509(chain_bio.get(), nullptr, NoPassphrase, nullptr));
  auto key_bio = MemoryOf(*key_text);
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr));
  // OpenSSL's own reasons are left out: they are queued per thread and say no more than ours.
  ERR_clear_error();
  if (!leaf) return Fail(Error::InvalidArgument(std::string(kNoCertificate) + files.certificate_file));
  if (!key) return Fail(Error::InvalidArgument(std::string(kNoPrivateKey) + files.private_key_file));
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    // A mismatch queues errors after the clearing above; left there, they could be taken for a
    // later call's on this thread.
    ERR_clear_error();
    return Fail(Error::InvalidArgument(std::string(kKeyMismatch) + files.certificate_file));
  }
  return std::optional<Identity>(Identity{std::move(*chain), std::move(*key_text)});
}

}  // namespace kindrel::tls
