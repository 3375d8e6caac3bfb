#pragma once
// The one-time secrets of the pairing tokens a node has issued. Each lives
// in its own file (owner-only, like the node's key) in a folder of the
// node's data folder, so `quarnd pair` can issue one while the node runs and
// the node never rewrites an offer it did not read. An offer ends when a
// device proves it holds the secret, or when it expires; its secret is
// never logged. Wrong proofs count against the device that sent them: after
// five, that device is locked out of the offer, and every other device (the
// token's owner among them) keeps its chances. A used or expired offer is
// remembered for a day, so a device that still tries it is told what became
// of it.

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
// Wrong proofs one device may send against an offer before it is locked out.
inline constexpr std::uint32_t kMaxWrongProofsPerDevice = 5;
// The devices whose wrong proofs an offer keeps count of; beyond, the one
// with the fewest goes.
inline constexpr std::size_t kMaxCountedDevices = 64;
// How long a used or expired offer is remembered.
inline constexpr std::chrono::hours kRemembered{24};

using Clock = std::chrono::system_clock;

enum class Redeemed {
  paired,      // the proof matched a live offer, which is now used up
  wrong,       // it matched nothing
  locked_out,  // the device sent too many wrong proofs against every live offer
  used,        // it matched an offer that was used already
  expired,     // it matched an offer that expired
  no_window,   // it matched nothing, and no offer is live
};

// What the offers let a device do that is not paired.
enum class Window {
  closed,      // nothing: no offer is live or remembered
  remembered,  // hear what became of a used or expired offer
  open,        // pair, with a live offer
};

class PairingOffers {
 public:
  explicit PairingOffers(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<pairing::Secret> issue(std::chrono::seconds life, Clock::time_point now = Clock::now());
  // Offers past remembering are deleted on the way.
  Window window(Clock::time_point now = Clock::now());
  // Checks `proof` against every offer the node remembers, in constant time
  // each, and counts a wrong one against the device.
  Redeemed redeem(std::span<const std::uint8_t> nonce, const pairing::PublicKey& node_key,
                  const pairing::PublicKey& device_key, const pairing::Proof& proof,
                  Clock::time_point now = Clock::now());

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace quarn::node
