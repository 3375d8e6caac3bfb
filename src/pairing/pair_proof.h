#pragma once
// The proof that a device holds a pairing token's one-time secret, bound to
// both ends' public keys: HMAC-SHA256 keyed with the secret over the
// challenge nonce, the node's key, then the device's key.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace quarn::pairing {

inline constexpr std::size_t kSecretSize = 32;
using Secret = std::array<std::uint8_t, kSecretSize>;
using PublicKey = std::array<std::uint8_t, 32>;
using Proof = std::array<std::uint8_t, 32>;

Proof pair_proof(const Secret& secret, std::span<const std::uint8_t> nonce, const PublicKey& node_key,
                 const PublicKey& device_key);

// Takes the same time whatever bytes differ, so a prober learns nothing
// from how fast a wrong proof is refused.
bool proofs_equal(const Proof& a, const Proof& b);

// Overwrites memory that held secret bytes; the compiler may not drop it.
void wipe(std::span<std::uint8_t> bytes);
inline void wipe(std::string& text) { wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }

// Secret bytes from the system's key-grade random generator.
Result<Secret> random_secret();

}  // namespace quarn::pairing
