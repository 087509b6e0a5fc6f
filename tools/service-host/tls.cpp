/*
 * Creates a test authority and server certificate, writes them as PEM files and hands the live
 * OpenSSL objects to a ServerIdentity, which frees them.
 */
#include "tls.h"

#include <utility>

#include "certificates.h"
#include "common.h"

namespace service_host {

// Both free functions accept null, so an identity that was never filled can be destroyed too.
ServerIdentity::~ServerIdentity() {
  X509_free(certificate);
  EVP_PKEY_free(key);
}

void make_identity(const std::vector<std::string>& dns_names, const std::filesystem::path& dir,
                   ServerIdentity& identity) {
  Certificates made = make_certificates(dns_names, "Orvessa Service Host Test CA");
  std::filesystem::create_directories(dir);
  identity.ca_file = std::filesystem::absolute(dir / "ca.pem");
  write_file_atomically(identity.ca_file, made.ca_pem);
  write_file_atomically(dir / "server.pem", made.certificate_pem());
  write_file_atomically(dir / "server-key.pem", made.key_pem(), /*secret=*/true);
  // Ownership moves here, and made is left with null pointers. Pass an empty identity, because
  // pointers it already holds are overwritten without being freed.
  identity.certificate = std::exchange(made.certificate, nullptr);
  identity.key = std::exchange(made.key, nullptr);
}

}  // namespace service_host
