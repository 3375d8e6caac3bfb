#pragma once
// The one hash of the embedded asset map, shared by the build-time packer and
// the running program: FNV-1a over the key's bytes, started from a seed the
// packer chose so that no two keys share a slot.

#include <cstdint>
#include <string_view>

namespace quarn::shell {

constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // FNV's low bits mix poorly; fold the high half in before masking.
  return h ^ (h >> 29);
}

}  // namespace quarn::shell
