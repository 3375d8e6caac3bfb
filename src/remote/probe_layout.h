#pragma once
// The small messages between two endpoints that are not QUIC packets: the
// magic, a kind byte, then 16 bytes. Only a QUIC packet whose fixed bit is
// greased starts with a zero byte too, and ours never grease it.
//   ping, pong: UDP only; the 16 bytes are the receiver's path token.
//   revive, revived: through the relay only; the 16 bytes are the
//   receiver's connection id.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace quarn::remote::probe {

inline constexpr char kMagic[3] = {0, 'Q', 'P'};
inline constexpr std::size_t kBodySize = 16;
inline constexpr std::size_t kSize = sizeof kMagic + 1 + kBodySize;

enum Kind : std::uint8_t {
  ping = 1,
  pong = 2,
  // "My link to the relay is back; send what waits": answered with revived.
  revive = 3,
  revived = 4,
};

using Bytes = std::array<std::uint8_t, kSize>;

inline Bytes make(Kind kind, std::span<const std::uint8_t, kBodySize> body) {
  Bytes out;
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[sizeof kMagic] = kind;
  std::copy(body.begin(), body.end(), out.begin() + sizeof kMagic + 1);
  return out;
}

inline bool is_probe(std::span<const std::uint8_t> data) {
  return data.size() == kSize && std::memcmp(data.data(), kMagic, sizeof kMagic) == 0;
}
inline std::uint8_t kind_of(std::span<const std::uint8_t> data) { return data[sizeof kMagic]; }
inline std::span<const std::uint8_t, kBodySize> body_of(std::span<const std::uint8_t> data) {
  return data.subspan(sizeof kMagic + 1).first<kBodySize>();
}

}  // namespace quarn::remote::probe
