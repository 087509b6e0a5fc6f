// The throw-away certificate authority and the one server certificate both remote components share.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>
#include <vector>

namespace service_host {

struct ServerIdentity {
  X509* certificate = nullptr;  // owned here; the server takes its own reference
  EVP_PKEY* key = nullptr;
  std::filesystem::path ca_file;

  ServerIdentity() = default;
  ServerIdentity(const ServerIdentity&) = delete;
  ServerIdentity& operator=(const ServerIdentity&) = delete;
  ~ServerIdentity();
};

// A fresh authority and a server certificate for `dns_names` and 127.0.0.1, written to ca.pem,
// server.pem and server-key.pem in `dir`.
void make_identity(const std::vector<std::string>& dns_names, const std::filesystem::path& dir,
                   ServerIdentity& identity);

}  // namespace service_host
