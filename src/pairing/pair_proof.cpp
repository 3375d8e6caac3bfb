/*
 * Computes the HMAC-SHA256 proof with nettle, draws secrets from GnuTLS, compares proofs and
 * erases key material. No function keeps state between calls.
 */
#include "pairing/pair_proof.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>

namespace quarn::pairing {

Proof pair_proof(const Secret& secret, std::span<const std::uint8_t> nonce, const PublicKey& node_key,
                 const PublicKey& device_key) {
  hmac_sha256_ctx ctx;
  // The inputs are joined without lengths or separators. Both keys are 32 bytes, so only the nonce
  // can vary in length, and both ends must feed the three in this order.
  hmac_sha256_set_key(&ctx, secret.size(), secret.data());
  hmac_sha256_update(&ctx, nonce.size(), nonce.data());
  hmac_sha256_update(&ctx, node_key.size(), node_key.data());
  hmac_sha256_update(&ctx, device_key.size(), device_key.data());
  Proof out{};
  hmac_sha256_digest(&ctx, out.size(), out.data());
  // The context holds key-derived pads.
  wipe({reinterpret_cast<std::uint8_t*>(&ctx), sizeof ctx});
  return out;
}

void wipe(std::span<std::uint8_t> bytes) {
  // Writes through a volatile pointer must be kept even if nothing reads the memory afterwards.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

bool proofs_equal(const Proof& a, const Proof& b) { return nettle_memeql_sec(a.data(), b.data(), a.size()) != 0; }

Result<Secret> random_secret() {
  Secret s{};
  if (gnutls_rnd(GNUTLS_RND_KEY, s.data(), s.size()) < 0) return fail(std::string("no secure random bytes"));
  return s;
}

}  // namespace quarn::pairing
