#include "node/pairing_offers.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_write.h"
#include "common/hex_text.h"

namespace quarn::node {
namespace {

namespace fs = std::filesystem;

struct Offer {
  fs::path file;
  pairing::Secret secret{};
  std::int64_t expires = 0;  // seconds since the epoch
  std::uint32_t wrong = 0;
};

std::int64_t seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string offer_text(const Offer& offer) {
  return "offer " + hex_encode(offer.secret) + " " + std::to_string(offer.expires) + " " +
         std::to_string(offer.wrong) + "\n";
}

// A file that does not read as an offer is no offer and is removed, so a
// damaged one can never be redeemed.
std::optional<Offer> read_offer(const fs::path& file) {
  std::ifstream in(file);
  std::string word, secret_hex;
  Offer offer;
  offer.file = file;
  if (!(in >> word >> secret_hex >> offer.expires >> offer.wrong) || word != "offer") return std::nullopt;
  auto secret = hex_decode(secret_hex);
  if (!secret || secret->size() != offer.secret.size()) return std::nullopt;
  std::copy(secret->begin(), secret->end(), offer.secret.begin());
  pairing::wipe(*secret);
  pairing::wipe(secret_hex);
  return offer;
}

void drop(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// The live offers; expired and unreadable ones are deleted.
std::vector<Offer> live_offers(const fs::path& folder, Clock::time_point now) {
  std::vector<Offer> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".offer") continue;
    auto offer = read_offer(entry.path());
    if (!offer || offer->expires <= seconds(now)) {
      drop(entry.path());
      continue;
    }
    out.push_back(std::move(*offer));
  }
  return out;
}

}  // namespace

Result<pairing::Secret> PairingOffers::issue(std::chrono::seconds life, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto secret = pairing::random_secret();
  if (!secret.ok()) return secret;
  auto name = pairing::random_secret();
  if (!name.ok()) return name;
  Offer offer;
  offer.file = folder_ / (hex_encode(std::span(name->data(), 8)) + ".offer");
  offer.secret = *secret;
  offer.expires = seconds(now + life);
  std::string text = offer_text(offer);
  auto written = write_atomic(offer.file, text);
  pairing::wipe(text);
  if (!written.ok()) return fail(std::move(written).error());
  return secret;
}

bool PairingOffers::any_live(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return !live_offers(folder_, now).empty();
}

bool PairingOffers::redeem(std::span<const std::uint8_t> nonce, const pairing::PublicKey& node_key,
                           const pairing::PublicKey& device_key, const pairing::Proof& proof,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto offers = live_offers(folder_, now);
  bool matched = false;
  // Every offer is checked, so the time taken does not tell which matched.
  for (auto& offer : offers) {
    bool same = pairing::proofs_equal(pairing::pair_proof(offer.secret, nonce, node_key, device_key), proof);
    if (same && !matched) {
      matched = true;
      drop(offer.file);
      offer.file.clear();
    }
  }
  if (!matched) {
    for (auto& offer : offers) {
      if (++offer.wrong > kMaxWrongProofs) {
        drop(offer.file);
        continue;
      }
      std::string text = offer_text(offer);
      // An offer whose count cannot be written is ended rather than left
      // with fewer attempts counted than were made.
      if (!write_atomic(offer.file, text).ok()) drop(offer.file);
      pairing::wipe(text);
    }
  }
  for (auto& offer : offers) pairing::wipe(offer.secret);
  return matched;
}

}  // namespace quarn::node
