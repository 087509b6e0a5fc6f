// A throw-away certificate authority and one server certificate signed by it, made in memory.
// The reference service uses them for its HTTPS, and the tests for servers of their own.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace service_host {

struct Certificates {
  std::string ca_pem;           // the authority, for a client's trust bundle
  X509* certificate = nullptr;  // the server's, owned here (a server takes its own reference)
  EVP_PKEY* key = nullptr;

  Certificates() = default;
  Certificates(Certificates&& other) noexcept;
  Certificates& operator=(Certificates&&) = delete;
  ~Certificates();

  std::string certificate_pem() const;
  std::string key_pem() const;
};

// A fresh authority named `authority` and a certificate for `dns_names` and 127.0.0.1.
Certificates make_certificates(const std::vector<std::string>& dns_names, const std::string& authority);

}  // namespace service_host
