// Test support for TLS: a self-signed certificate and its key, made fresh by the test with
// OpenSSL and written as PEM files, for servers under test and the clients that trust them.
//
// Not synchronised; one owner.

#ifndef KELVANE_TESTS_WIRE_TEST_CERTIFICATE_H_
#define KELVANE_TESTS_WIRE_TEST_CERTIFICATE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::testing {

struct TestCertificate {
  std::filesystem::path cert_file;  // the certificate (PEM), also the CA file that trusts it
  std::filesystem::path key_file;   // its private key (PEM)
};

// Makes a self-signed certificate for the common name "localhost" whose subject alternative
// names are DNS:localhost and each of `ip_addresses` (default 127.0.0.1 and ::1), with a P-256
// key, valid from a day ago for a year, and writes `<stem>.pem` and `<stem>.key` into `dir`.
// Aborts the test program when OpenSSL fails.
TestCertificate MakeTestCertificate(const std::filesystem::path& dir, const std::string& stem,
                                    const std::vector<std::string>& ip_addresses = {"127.0.0.1",
                                                                                    "::1"});

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_WIRE_TEST_CERTIFICATE_H_
