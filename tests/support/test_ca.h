// A throw-away certificate authority and server certificate for HTTPS tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace orv::testing {

struct TestCertificates {
  std::string ca_pem;           // the authority, for the client's trust bundle
  X509* server_cert = nullptr;  // for httplib::SSLServer (owned here)
  EVP_PKEY* server_key = nullptr;

  // A CA and a server certificate for `names` (DNS subject alternative names).
  static TestCertificates make(const std::vector<std::string>& names);
  TestCertificates() = default;
  TestCertificates(TestCertificates&& other) noexcept;
  TestCertificates& operator=(TestCertificates&&) = delete;
  ~TestCertificates();
};

}  // namespace orv::testing
