#pragma once
// The one-time secrets of the pairing tokens a node has issued and not yet
// seen used. Each lives in its own file (owner-only, like the node's key) in
// a folder of the node's data folder, so `quarnd pair` can issue one while
// the node runs and the node never rewrites an offer it did not read. An
// offer ends when a device proves it holds the secret, when it expires, or
// after too many wrong proofs; its secret is never logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>

#include "base/result.h"
#include "pairing/pair_proof.h"

namespace quarn::node {

inline constexpr const char* kOffersFolderName = "pairing-offers";
inline constexpr std::chrono::seconds kDefaultOfferLife{600};
// Wrong proofs an offer survives; the next one ends it.
inline constexpr std::uint32_t kMaxWrongProofs = 4;

using Clock = std::chrono::system_clock;

class PairingOffers {
 public:
  explicit PairingOffers(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<pairing::Secret> issue(std::chrono::seconds life, Clock::time_point now = Clock::now());
  // Whether any offer is live; expired ones are deleted on the way.
  bool any_live(Clock::time_point now = Clock::now());
  // True when `proof` is the proof of a live offer's secret; that offer is
  // then used up. A false answer counts against every live offer, since a
  // wrong proof cannot tell which one it aimed at.
  bool redeem(std::span<const std::uint8_t> nonce, const pairing::PublicKey& node_key,
              const pairing::PublicKey& device_key, const pairing::Proof& proof,
              Clock::time_point now = Clock::now());

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace quarn::node
