/*
 * Builds a two-certificate chain in memory with OpenSSL: a self-signed authority and a server
 * certificate signed by it. The order in make matters, since a signature covers the names, key and
 * extensions present when it is made, and the server's extensions draw on the authority. Of the
 * authority only its PEM text leaves make, while the server pair passes to the returned object,
 * which frees it.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orv::testing {
namespace {

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("key generation failed");
  return key;
}

// The context lets values such as "hash" and "keyid:always" be computed from the two certificates;
// for the authority both are the same one.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("extension failed");
  // The certificate takes a copy, at the end of its list, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  X509* cert = X509_new();
  // Versions are stored from 0, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock running slightly slow still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

// The list must not be empty, as its first name also becomes the server's common name.
TestCertificates TestCertificates::make(const std::vector<std::string>& names) {
  TestCertificates out;
  EVP_PKEY* ca_key = make_key();
  X509* ca = make_cert(ca_key, "Orvessa Test CA", nullptr, 1);
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server's "keyid:always" below copies this identifier, so it has to be on the authority
  // first.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, ca_key, EVP_sha256());

  out.server_key = make_key();
  out.server_cert = make_cert(out.server_key, names.front(), ca, 2);
  std::string san;
  // Names "a" and "b" give "DNS:a,DNS:b".
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  add_ext(out.server_cert, ca, NID_subject_alt_name, san);
  add_ext(out.server_cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(out.server_cert, ca, NID_ext_key_usage, "serverAuth");
  add_ext(out.server_cert, ca, NID_authority_key_identifier, "keyid:always");
  X509_sign(out.server_cert, ca_key, EVP_sha256());

  out.ca_pem = to_pem(ca);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return out;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : ca_pem(std::move(other.ca_pem)), server_cert(other.server_cert), server_key(other.server_key) {
  // Cleared so that the other object's destructor does not free them a second time.
  other.server_cert = nullptr;
  other.server_key = nullptr;
}

TestCertificates::~TestCertificates() {
  if (server_cert != nullptr) X509_free(server_cert);
  if (server_key != nullptr) EVP_PKEY_free(server_key);
}

}  // namespace orv::testing
