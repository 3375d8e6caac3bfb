#pragma once
// A certificate authority made for one test, and a server certificate it
// signed for 127.0.0.1. Nothing outside the test trusts it: the client is
// pointed at its PEM file explicitly.

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <string>

namespace quarn::test {

class TestCa {
 public:
  // Writes the authority's certificate to `pem_path`.
  explicit TestCa(const std::string& pem_path);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool ok() const { return ok_; }
  const std::string& pem_path() const { return pem_path_; }
  // Credentials a TLS server presents: the signed certificate and its key.
  gnutls_certificate_credentials_t server_credentials() const { return credentials_; }

 private:
  bool ok_ = false;
  std::string pem_path_;
  gnutls_x509_privkey_t ca_key_ = nullptr;
  gnutls_x509_crt_t ca_cert_ = nullptr;
  gnutls_x509_privkey_t server_key_ = nullptr;
  gnutls_x509_crt_t server_cert_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

}  // namespace quarn::test
