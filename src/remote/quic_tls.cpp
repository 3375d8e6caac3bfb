/*
 * Sets up TLS for QUIC with raw Ed25519 keys in place of certificates. make_identity_credentials
 * wraps the device key and a verify function, and make_quic_session puts such credentials into a
 * session ngtcp2 can drive. During the handshake the verify function can call peer_public_key to
 * read the other end's key.
 */
#include "remote/quic_tls.h"

#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <string>

#include "remote/tls_channel.h"

namespace quarn::remote {

Result<gnutls_certificate_credentials_t> make_identity_credentials(
    const DeviceKey& key, gnutls_certificate_verify_function* verify) {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_privkey_t priv = nullptr;
  gnutls_pcert_st pcert{};
  bool pcert_made = false;
  gnutls_datum_t x{const_cast<unsigned char*>(key.public_key().data()), 32};
  gnutls_datum_t k{const_cast<unsigned char*>(key.seed().data()), 32};
  int rc = gnutls_certificate_allocate_credentials(&credentials);
  if (rc == 0) rc = gnutls_pubkey_init(&pub);
  if (rc == 0) rc = gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &x, nullptr);
  if (rc == 0) rc = gnutls_privkey_init(&priv);
  if (rc == 0) rc = gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rc == 0) {
    rc = gnutls_pcert_import_rawpk(&pcert, pub, 0);
    if (rc == 0) {
      pub = nullptr;  // the pcert owns it now
      pcert_made = true;
    }
  }
  // On success the credentials take over the private key and the pcert, so the cleanup below is
  // for failures alone.
  if (rc == 0) rc = gnutls_certificate_set_key(credentials, nullptr, 0, &pcert, 1, priv);
  if (rc < 0) {
    if (pcert_made) gnutls_pcert_deinit(&pcert);
    if (priv) gnutls_privkey_deinit(priv);
    if (pub) gnutls_pubkey_deinit(pub);
    if (credentials) gnutls_certificate_free_credentials(credentials);
    return fail("device key credentials: " + tls_error_text(rc));
  }
  gnutls_certificate_set_verify_function(credentials, verify);
  return credentials;
}

Result<gnutls_session_t> make_quic_session(bool server, gnutls_certificate_credentials_t credentials,
                                           std::string_view alpn) {
  gnutls_session_t session = nullptr;
  // QUIC has no EndOfEarlyData message, so gnutls is told not to send or expect one.
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK |
                   GNUTLS_NO_END_OF_EARLY_DATA;
  int rc = gnutls_init(&session, flags);
  if (rc < 0) return fail("tls session: " + tls_error_text(rc));
  rc = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session);
  // Removing the other certificate types means a peer without raw keys has no type in common, and
  // the handshake fails.
  std::string priorities = std::string(kTlsPriorities) +
                           ":-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK";
  if (rc == 0) rc = gnutls_priority_set_direct(session, priorities.c_str(), nullptr);
  if (rc == 0) rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())};
  // Mandatory turns a missing common protocol into a failed handshake instead of a session without
  // one.
  if (rc == 0) rc = gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
  if (rc < 0) {
    gnutls_deinit(session);
    return fail("tls session: " + tls_error_text(rc));
  }
  // Without this request a client sends no key, and the server would have nothing to admit it by.
  if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  return session;
}

// Empty unless the peer sent exactly one raw public key that parses as Ed25519; the caller must
// treat an empty result as a refusal, as verify_peer does.
std::optional<EndpointId> peer_public_key(gnutls_session_t session) {
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) return std::nullopt;
  unsigned count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  if (!peers || count != 1) return std::nullopt;
  gnutls_pubkey_t pub = nullptr;
  if (gnutls_pubkey_init(&pub) < 0) return std::nullopt;
  std::optional<EndpointId> key;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  if (gnutls_pubkey_import(pub, peers, GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_pubkey_export_ecc_raw2(pub, &curve, &x, &y, 0) == 0) {
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
      key.emplace();
      std::copy_n(x.data, 32, key->begin());
    }
    // gnutls allocates x and y, so they are freed whether or not the curve fits; Ed25519 leaves y
    // empty.
    gnutls_free(x.data);
    gnutls_free(y.data);
  }
  gnutls_pubkey_deinit(pub);
  return key;
}

}  // namespace quarn::remote
