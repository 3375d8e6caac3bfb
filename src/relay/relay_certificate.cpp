/*
 * Fills GnuTLS credentials with the relay's key pair, loaded from PEM files or generated in
 * memory. A generated pair is not written to disk, so each start presents a new key. Either way a
 * negative GnuTLS code becomes a failed Status.
 */
#include "relay/relay_certificate.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <ctime>

#include "remote/tls_channel.h"

namespace quarn::relay {
namespace {

Status make_self_signed(gnutls_certificate_credentials_t credentials) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // Every exit goes through here, so both handles are freed on success too; the credentials keep
  // their own copies.
  auto done = [&](int rc) -> Status {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
    if (rc < 0) return fail("relay certificate: " + remote::tls_error_text(rc));
    return {};
  };
  int rc = gnutls_x509_privkey_init(&key);
  if (rc == 0) rc = gnutls_x509_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 0, 0);
  if (rc == 0) rc = gnutls_x509_crt_init(&crt);
  if (rc < 0) return done(rc);
  unsigned char serial[8];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // A serial is a signed DER integer; clearing the top bit keeps it positive, so a first byte of
  // 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  std::time_t now = std::time(nullptr);
  const char* name = "quarn-relay";
  if (rc == 0) rc = gnutls_x509_crt_set_version(crt, 3);
  if (rc == 0) rc = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  // Starting an hour back lets an endpoint whose clock runs slightly behind accept the
  // certificate.
  if (rc == 0) rc = gnutls_x509_crt_set_activation_time(crt, now - 3600);
  if (rc == 0) rc = gnutls_x509_crt_set_expiration_time(crt, now + 3650L * 24 * 3600);
  if (rc == 0) rc = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name, 11);
  if (rc == 0) rc = gnutls_x509_crt_set_key(crt, key);
  // The certificate is its own issuer. Signing comes after the setters because the signature
  // covers their fields.
  if (rc == 0) rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_UNKNOWN, 0);
  if (rc == 0) rc = gnutls_certificate_set_x509_key(credentials, &crt, 1, key);
  return done(rc);
}

}  // namespace

Status load_relay_certificate(gnutls_certificate_credentials_t credentials,
                              const std::string& cert_path, const std::string& key_path) {
  if (cert_path.empty() && key_path.empty()) return make_self_signed(credentials);
  int rc = gnutls_certificate_set_x509_key_file(credentials, cert_path.c_str(), key_path.c_str(),
                                                GNUTLS_X509_FMT_PEM);
  if (rc < 0) return fail("relay certificate: " + remote::tls_error_text(rc));
  return {};
}

}  // namespace quarn::relay
