#include "node/pairing_offers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_write.h"
#include "common/hex_text.h"

namespace quarn::node {
namespace {

namespace fs = std::filesystem;

// An offer's file: "offer SECRET EXPIRES WRONG", then one line "device ID
// COUNT" per device with wrong proofs; once used, "used SECRET FORGET".
// Times are seconds since the epoch; WRONG is the offer's count of wrong
// proofs from every device.
struct Offer {
  fs::path file;
  bool used = false;
  pairing::Secret secret{};
  std::int64_t expires = 0;  // a used offer: when it is forgotten
  std::uint32_t wrong = 0;
  std::map<pairing::PublicKey, std::uint32_t> wrong_by_device;
};

std::int64_t seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
constexpr std::int64_t kRememberedSeconds = std::chrono::duration_cast<std::chrono::seconds>(kRemembered).count();

std::string offer_text(const Offer& offer) {
  if (offer.used) return "used " + hex_encode(offer.secret) + " " + std::to_string(offer.expires) + "\n";
  std::string text = "offer " + hex_encode(offer.secret) + " " + std::to_string(offer.expires) + " " +
                     std::to_string(offer.wrong) + "\n";
  for (const auto& [device, count] : offer.wrong_by_device)
    text += "device " + hex_encode(device) + " " + std::to_string(count) + "\n";
  return text;
}

// A file that does not read as an offer is no offer and is removed, so a
// damaged one can never be redeemed.
std::optional<Offer> read_offer(const fs::path& file) {
  std::ifstream in(file);
  std::string word, secret_hex;
  Offer offer;
  offer.file = file;
  if (!(in >> word >> secret_hex >> offer.expires)) return std::nullopt;
  if (word == "used") {
    offer.used = true;
  } else if (word != "offer" || !(in >> offer.wrong)) {
    return std::nullopt;
  }
  auto secret = hex_decode(secret_hex);
  pairing::wipe(secret_hex);
  if (!secret || secret->size() != offer.secret.size()) return std::nullopt;
  std::copy(secret->begin(), secret->end(), offer.secret.begin());
  pairing::wipe(*secret);
  std::string device_hex;
  std::uint32_t count = 0;
  while (in >> word >> device_hex >> count) {
    auto device = hex_decode(device_hex);
    if (word != "device" || !device || device->size() != pairing::PublicKey{}.size()) return std::nullopt;
    pairing::PublicKey key{};
    std::copy(device->begin(), device->end(), key.begin());
    offer.wrong_by_device[key] = count;
  }
  return offer;
}

void drop(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

bool live(const Offer& offer, std::int64_t now) { return !offer.used && offer.expires > now; }

// Every offer still remembered; unreadable ones and those past remembering
// are deleted.
std::vector<Offer> remembered_offers(const fs::path& folder, Clock::time_point now) {
  std::vector<Offer> out;
  std::error_code ec;
  const std::int64_t at = seconds(now);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".offer") continue;
    auto offer = read_offer(entry.path());
    bool forgotten = offer && (offer->used ? offer->expires <= at : offer->expires + kRememberedSeconds <= at);
    if (!offer || forgotten) {
      drop(entry.path());
      continue;
    }
    out.push_back(std::move(*offer));
  }
  return out;
}

// Writes the offer back; one that cannot be written is ended rather than
// left with fewer wrong proofs counted than were sent.
void store(const Offer& offer) {
  std::string text = offer_text(offer);
  if (!write_atomic(offer.file, text).ok()) drop(offer.file);
  pairing::wipe(text);
}

void count_wrong(Offer& offer, const pairing::PublicKey& device) {
  ++offer.wrong;
  auto& count = offer.wrong_by_device[device];
  ++count;
  if (offer.wrong_by_device.size() > kMaxCountedDevices) {
    auto fewest = std::min_element(offer.wrong_by_device.begin(), offer.wrong_by_device.end(),
                                   [&](const auto& a, const auto& b) {
                                     // The device that just sent one stays counted.
                                     if (a.first == device) return false;
                                     if (b.first == device) return true;
                                     return a.second < b.second;
                                   });
    offer.wrong_by_device.erase(fewest);
  }
}

bool locked_out(const Offer& offer, const pairing::PublicKey& device) {
  auto found = offer.wrong_by_device.find(device);
  return found != offer.wrong_by_device.end() && found->second >= kMaxWrongProofsPerDevice;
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

Window PairingOffers::window(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto offers = remembered_offers(folder_, now);
  bool any = std::any_of(offers.begin(), offers.end(), [&](const Offer& o) { return live(o, seconds(now)); });
  Window answer = any ? Window::open : offers.empty() ? Window::closed : Window::remembered;
  for (auto& offer : offers) pairing::wipe(offer.secret);
  return answer;
}

Redeemed PairingOffers::redeem(std::span<const std::uint8_t> nonce, const pairing::PublicKey& node_key,
                               const pairing::PublicKey& device_key, const pairing::Proof& proof,
                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::int64_t at = seconds(now);
  auto offers = remembered_offers(folder_, now);
  Offer* matched = nullptr;
  std::optional<Redeemed> remembered;
  bool any_live = false, open = false;  // open: a live offer this device is not locked out of
  // Every offer is checked, so the time taken does not tell which matched.
  for (auto& offer : offers) {
    bool same = pairing::proofs_equal(pairing::pair_proof(offer.secret, nonce, node_key, device_key), proof);
    if (live(offer, at)) {
      any_live = true;
      if (locked_out(offer, device_key)) continue;
      open = true;
      if (same && !matched) matched = &offer;
    } else if (same && !remembered) {
      remembered = offer.used ? Redeemed::used : Redeemed::expired;
    }
  }
  Redeemed answer = Redeemed::wrong;
  if (matched) {
    matched->used = true;
    matched->expires = at + kRememberedSeconds;
    matched->wrong_by_device.clear();
    store(*matched);
    answer = Redeemed::paired;
  } else if (remembered) {
    answer = *remembered;
  } else if (!any_live) {
    answer = Redeemed::no_window;
  } else if (!open) {
    answer = Redeemed::locked_out;
  } else {
    for (auto& offer : offers) {
      if (!live(offer, at) || locked_out(offer, device_key)) continue;
      count_wrong(offer, device_key);
      store(offer);
    }
  }
  for (auto& offer : offers) pairing::wipe(offer.secret);
  return answer;
}

}  // namespace quarn::node
