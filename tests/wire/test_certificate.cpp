/*
 * Builds a self-signed P-256 certificate in memory with OpenSSL and writes it and its key as two
 * PEM files. MakeTestCertificate fills in the fields, adds the extensions, signs, and only then
 * writes; the order matters because later steps read what earlier ones set. Deleters tied to
 * unique_ptrs free the OpenSSL objects, and Die ends the program when a checked step fails.
 */
#include "wire/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kelvane::testing {

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  std::abort();
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate because it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so the unique_ptr still has to free this one; -1 appends it after
  // the others.
  if (extension == nullptr || X509_add_ext(cert, extension.get(), -1) != 1) Die("extension");
}

void WritePem(const std::filesystem::path& path, auto write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) Die("open");
  const bool written = write(file);
  std::fclose(file);
  if (!written) Die("PEM write");
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& dir, const std::string& stem,
                                    const std::vector<std::string>& ip_addresses) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  if (key == nullptr) Die("key");
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (cert == nullptr) Die("certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets from now in seconds: -86,400 is a day back, and 31,536,000 below is 365 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // This copies the name, so the CN must already be in it.
  X509_set_issuer_name(cert.get(), name);
  std::string names = "DNS:localhost";
  for (const std::string& ip : ip_addresses) names += ",IP:" + ip;
  AddExtension(cert.get(), NID_subject_alt_name, names);
  // As `openssl req -x509` makes it: its own authority, so that it can stand as the CA file.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  // The identifier is a hash of the certificate's public key, so X509_set_pubkey must come first.
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  // The signature covers all the fields and extensions, so nothing may change after it. The call
  // returns the signature's length, or 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) Die("sign");

  TestCertificate made{dir / (stem + ".pem"), dir / (stem + ".key")};
  WritePem(made.cert_file, [&](std::FILE* file) { return PEM_write_X509(file, cert.get()) == 1; });
  WritePem(made.key_file, [&](std::FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return made;
}

}  // namespace kelvane::testing
