/*
 * Builds a self-signed ECDSA authority in memory and a server certificate signed by it, then
 * writes the authority's certificate alone, without any key, to the PEM path. The constructor runs
 * as one chain that stops at the first failure and records it in ok_. The destructor frees
 * whatever handles the chain got to create.
 */
#include "test_ca.h"

#include <ctime>
#include <fstream>
#include <string_view>

namespace quarn::test {

namespace {

bool make_key(gnutls_x509_privkey_t& key) {
  return gnutls_x509_privkey_init(&key) == 0 &&
         gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) ==
             0;
}

// Sets what both certificates share. Validity starts an hour before now and ends a day after it,
// so a slightly slow clock still finds the certificate valid. Signing has to come later, because a
// signature covers the fields set here.
bool start_cert(gnutls_x509_crt_t& cert, gnutls_x509_privkey_t key, std::string_view common_name,
                unsigned char serial) {
  const std::time_t now = std::time(nullptr);
  return gnutls_x509_crt_init(&cert) == 0 && gnutls_x509_crt_set_version(cert, 3) == 0 &&
         gnutls_x509_crt_set_serial(cert, &serial, 1) == 0 &&
         gnutls_x509_crt_set_activation_time(cert, now - 3600) == 0 &&
         gnutls_x509_crt_set_expiration_time(cert, now + 86400) == 0 &&
         gnutls_x509_crt_set_dn_by_oid(cert, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                       static_cast<unsigned>(common_name.size())) == 0 &&
         gnutls_x509_crt_set_key(cert, key) == 0;
}

}  // namespace

TestCa::TestCa(const std::string& pem_path) : pem_path_(pem_path) {
  // An IP address enters the subject alternative name as four raw bytes in network order, not as
  // text.
  const unsigned char loopback[4] = {127, 0, 0, 1};
  // The authority signs itself before it signs the server's certificate, and both get their
  // extensions before their signature. A failed step skips the rest, so later handles stay null
  // for the destructor.
  ok_ = make_key(ca_key_) && start_cert(ca_cert_, ca_key_, "Quarn test authority", 1) &&
        gnutls_x509_crt_set_basic_constraints(ca_cert_, 1, -1) == 0 &&
        gnutls_x509_crt_set_key_usage(ca_cert_, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN) == 0 &&
        gnutls_x509_crt_sign2(ca_cert_, ca_cert_, ca_key_, GNUTLS_DIG_SHA256, 0) == 0 && make_key(server_key_) &&
        start_cert(server_cert_, server_key_, "127.0.0.1", 2) &&
        gnutls_x509_crt_set_basic_constraints(server_cert_, 0, -1) == 0 &&
        gnutls_x509_crt_set_key_usage(server_cert_, GNUTLS_KEY_DIGITAL_SIGNATURE) == 0 &&
        gnutls_x509_crt_set_key_purpose_oid(server_cert_, GNUTLS_KP_TLS_WWW_SERVER, 0) == 0 &&
        gnutls_x509_crt_set_subject_alt_name(server_cert_, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_SET) ==
            0 &&
        gnutls_x509_crt_sign2(server_cert_, ca_cert_, ca_key_, GNUTLS_DIG_SHA256, 0) == 0 &&
        gnutls_certificate_allocate_credentials(&credentials_) == 0 &&
        gnutls_certificate_set_x509_key(credentials_, &server_cert_, 1, server_key_) == 0;
  if (!ok_) return;
  gnutls_datum_t pem{};
  ok_ = gnutls_x509_crt_export2(ca_cert_, GNUTLS_X509_FMT_PEM, &pem) == 0;
  if (!ok_) return;
  std::ofstream out(pem_path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pem.data), pem.size);
  ok_ = static_cast<bool>(out);
  gnutls_free(pem.data);
}

TestCa::~TestCa() {
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
  if (server_cert_) gnutls_x509_crt_deinit(server_cert_);
  if (server_key_) gnutls_x509_privkey_deinit(server_key_);
  if (ca_cert_) gnutls_x509_crt_deinit(ca_cert_);
  if (ca_key_) gnutls_x509_privkey_deinit(ca_key_);
}

}  // namespace quarn::test
