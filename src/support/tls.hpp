#pragma once

// The certificate and private key a front door serves TLS with, read from PEM files and checked once
// at start-up, so a wrong file stops the service before it listens rather than failing every
// handshake.

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kindrel::tls {

// The PEM files named by the configuration; both empty means the door speaks plain TCP.
struct Files {
  std::string certificate_file;  // the server's certificate, then any intermediates
  std::string private_key_file;  // its private key, unencrypted
};

// The files' contents: the chain parses, the key parses and belongs to the chain's first certificate.
struct Identity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

inline constexpr std::string_view kOnlyOneFile =
    "TLS needs both a certificate file and a private key file; only one is set: ";
inline constexpr std::string_view kUnreadableFile = "TLS: cannot read ";
inline constexpr std::string_view kNoCertificate = "TLS: no PEM certificate in ";
inline constexpr std::string_view kNoPrivateKey = "TLS: no unencrypted PEM private key in ";
inline constexpr std::string_view kKeyMismatch = "TLS: the private key does not belong to the certificate in ";

// nullopt when neither file is named. The errors name the files and never show their contents.
Result<std::optional<Identity>> LoadIdentity(const Files& files);

}  // namespace kindrel::tls
