#include "common/uuid.h"

#include <chrono>
#include <random>

namespace quarn {

UuidBytes new_uuid_v7_bytes() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::uint64_t stamp = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  UuidBytes out{};
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(stamp >> (8 * (5 - i)));
  // random_device draws from the kernel's generator on Linux.
  std::random_device random;
  for (int i = 6; i < 16; i += 2) {
    std::uint32_t bits = random();
    out[i] = static_cast<std::uint8_t>(bits);
    out[i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x70);  // version 7
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return out;
}

std::string uuid_text(const UuidBytes& uuid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[uuid[i] >> 4];
    text += digits[uuid[i] & 0x0F];
  }
  return text;
}

std::string new_uuid_v7() { return uuid_text(new_uuid_v7_bytes()); }

}  // namespace quarn
