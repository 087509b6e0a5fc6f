/*
 * Builds a small certificate chain in memory with OpenSSL: a self-signed P-256 authority and a
 * server certificate signed by it. Both go through the same steps of key, unsigned certificate,
 * extensions and signature, and the signature must come last because it covers everything before
 * it. Smart pointers own the objects until the server's certificate and key are released into
 * Certificates, whose destructor frees them. The authority's private key is dropped when
 * make_certificates returns, so nothing more can be signed with it. Failed key generation,
 * extensions or signing throw std::runtime_error.
 */
#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace service_host {
namespace {

struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CertPtr = std::unique_ptr<X509, CertFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The curve is tied to full_length_signature, whose 32 is the byte length of the P-256 order;
// changing one means changing the other.
KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

// `value` uses OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" is computed from the subject's public key and "keyid" is copied from the issuer; a
// self-signed certificate is passed as both.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("certificate extension failed");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

// Serials are random so that a client that caches certificates never mixes two runs.
void set_random_serial(X509* cert) {
  BIGNUM* bn = BN_new();
  // At most 120 bits, or 15 bytes, which stays within the 20 bytes X.509 allows for a serial.
  BN_rand(bn, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
}

CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  CertPtr cert(X509_new());
  // The field counts from zero, so 2 means X.509 v3, the version that extensions require.
  X509_set_version(cert.get(), 2);
  set_random_serial(cert.get());
  // Validity starts an hour in the past, so a client whose clock runs slightly behind still
  // accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate names itself, as a self-signed authority must.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

// Wine's certificate check (which the Windows build's tests run under) rejects an ECDSA
// signature whose r or s has fewer bytes than the curve's order, about one signature in 128;
// every other client accepts it. ECDSA signs with a fresh random number each time, so signing
// again gives a signature of full length within a few tries.
bool full_length_signature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (signature == nullptr) return false;
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy; the signature itself still
  // belongs to the certificate.
  const unsigned char* p = signature->data;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, signature->length);
  if (sig == nullptr) return false;
  // BN_num_bytes leaves out leading zero bytes, so an r below 2^248 counts as 31 or fewer and the
  // signature is rejected.
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(sig)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig)) == 32;
  ECDSA_SIG_free(sig);
  return full;
}

void sign(X509* cert, EVP_PKEY* issuer_key, const char* what) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // A signing error ends the loop at once and throws; only a short signature is worth another
    // try, and each try replaces the last signature.
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) break;
    if (full_length_signature(cert)) return;
  }
  throw std::runtime_error(std::string(what) + " signing failed");
}

template <typename Write>
std::string pem_with(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own buffer, so the text is copied before the BIO is
  // freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

// The source's pointers are set to null so that only one destructor frees the objects; freeing
// null does nothing.
Certificates::Certificates(Certificates&& other) noexcept
    : ca_pem(std::move(other.ca_pem)),
      certificate(std::exchange(other.certificate, nullptr)),
      key(std::exchange(other.key, nullptr)) {}

Certificates::~Certificates() {
  X509_free(certificate);
  EVP_PKEY_free(key);
}

std::string Certificates::certificate_pem() const {
  return pem_with([this](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
}

std::string Certificates::key_pem() const {
  // The null cipher leaves the private key unencrypted in the PEM text.
  return pem_with([this](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

Certificates make_certificates(const std::vector<std::string>& dns_names, const std::string& authority) {
  KeyPtr ca_key = make_key();
  CertPtr ca = make_certificate(ca_key.get(), authority, nullptr);
  // pathlen:0 lets this authority sign server certificates but no further authorities beneath it.
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get(), "CA");

  KeyPtr key = make_key();
  // The first DNS name becomes the common name, so `dns_names` must not be empty.
  CertPtr cert = make_certificate(key.get(), dns_names.front(), ca.get());
  std::string names;
  for (const auto& n : dns_names) names += "DNS:" + n + ",";
  names += "IP:127.0.0.1";
  add_extension(cert.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Copies the authority's subject key identifier, so that extension must already be on `ca`.
  add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(cert.get(), ca_key.get(), "certificate");

  Certificates out;
  out.ca_pem = pem_with([&](BIO* bio) { PEM_write_bio_X509(bio, ca.get()); });
  out.certificate = cert.release();
  out.key = key.release();
  return out;
}

}  // namespace service_host
