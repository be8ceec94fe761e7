/*
 * Loads a certificate and key pair from files and checks the three possible outcomes: no identity,
 * a loaded identity, or an error naming the file at fault. The files come from TestCertificate,
 * whose folder also takes the broken ones.
 */
#include "support/tls.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/test_certificate.hpp"

namespace kindrel::tls {
namespace {

using kindrel::testing::TestCertificate;

// The result has two layers: success with an empty optional means that no identity was configured,
// which is distinct from an error.
TEST(TlsIdentity, NoFilesMeansPlain) {
  auto loaded = LoadIdentity(Files{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
}

TEST(TlsIdentity, MatchingFilesAreLoaded) {
  TestCertificate cert;
  auto loaded = LoadIdentity({cert.certificate_file(), cert.private_key_file()});
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->certificate_chain_pem, cert.certificate_pem());
  EXPECT_EQ((*loaded)->private_key_pem, cert.private_key_pem());
}

TEST(TlsIdentity, WrongFilesAreRefusedWithoutShowingThem) {
  // The second certificate supplies a well-formed key that belongs to a different certificate.
  TestCertificate cert, other;
  const std::string garbage = cert.dir() + "/garbage.pem";
  // The PEM markers are right but the body is not, so finding the markers alone is not enough to
  // accept it. The temporary stream closes at the end of the statement, so the file is complete
  // before it is loaded.
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  const std::string absent = cert.dir() + "/absent.pem";
  struct Case {
    const char* name;
    Files files;
    std::string_view message;
    std::string named;  // the file the message names
  } cases[] = {
      {"certificate alone", {cert.certificate_file(), ""}, kOnlyOneFile, cert.certificate_file()},
      {"key alone", {"", cert.private_key_file()}, kOnlyOneFile, cert.private_key_file()},
      {"absent certificate", {absent, cert.private_key_file()}, kUnreadableFile, absent},
      {"absent key", {cert.certificate_file(), absent}, kUnreadableFile, absent},
      {"a folder for the key", {cert.certificate_file(), cert.dir()}, kUnreadableFile, cert.dir()},
      {"no certificate in the file", {garbage, cert.private_key_file()}, kNoCertificate, garbage},
      {"the certificate given as the key",
       {cert.certificate_file(), cert.certificate_file()},
       kNoPrivateKey,
       cert.certificate_file()},
      {"another certificate's key",
       {cert.certificate_file(), other.private_key_file()},
       kKeyMismatch,
       cert.certificate_file()},
  };
  for (const auto& c : cases) {
    auto loaded = LoadIdentity(c.files);
    ASSERT_FALSE(loaded) << c.name;
    // The whole message is compared: the fixed text followed directly by the path, with nothing
    // after it.
    EXPECT_EQ(loaded.error().message(), std::string(c.message) + c.named) << c.name;
    // PEM key files carry these words in their marker lines, so finding them would mean that file
    // content had leaked into the message.
    EXPECT_FALSE(loaded.error().Contains("PRIVATE KEY")) << c.name;
  }
}

}  // namespace
}  // namespace kindrel::tls
