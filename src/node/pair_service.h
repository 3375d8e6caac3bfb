#pragma once
// The node's side of the pairing exchange, after the device's PairHello:
// a fresh challenge, the device's proof checked against the offers, and
// the device added to the allowlist when it matches a live one. A proof
// that matches a used or expired offer is answered with what became of it.

#include <chrono>

#include "base/result.h"
#include "node/allowlist.h"
#include "node/pairing_offers.h"
#include "protocol/byte_stream.h"

namespace quarn::node {

// Told to a device that asks to pair while no token is outstanding.
inline constexpr const char* kNoPairingWindow = "no pairing window open";
inline constexpr const char* kWrongProof = "wrong proof";
inline constexpr const char* kMalformedProof = "malformed proof";
inline constexpr const char* kTokenUsed = "this pairing token was used already";
inline constexpr const char* kTokenExpired = "this pairing token has expired";
inline constexpr const char* kLockedOut = "too many wrong proofs from this device";
// How long the exchange may take once the device asked to pair.
inline constexpr std::chrono::seconds kPairingLimit{10};

struct PairingDesk {
  PairingOffers& offers;
  Allowlist& allowlist;
  pairing::PublicKey node_key;
};

// True when the device is now on the allowlist; a failure is the stream's.
Result<bool> serve_pairing(protocol::InputStream& in, protocol::OutputStream& out, PairingDesk& desk,
                           const pairing::PublicKey& device_key);

}  // namespace quarn::node
