#pragma once
// The device's identity: an Ed25519 key pair whose public half is the
// device's endpoint id on the overlay. The secret seed lives as 32 raw bytes
// in `quarn.key` in the data folder and is created on first use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"
#include "remote/address/endpoint_id.h"

namespace quarn::remote {

using EndpointId = EndpointKey;
using Signature = std::array<std::uint8_t, 64>;

inline constexpr const char* kKeyFileName = "quarn.key";
inline constexpr const char* kLegacyKeyFileName = "device.key";

class DeviceKey {
 public:
  static DeviceKey from_seed(std::span<const std::uint8_t, 32> seed);
  // A new key from the system's secure random generator.
  static DeviceKey generate();
  DeviceKey(const DeviceKey& other) = default;
  DeviceKey& operator=(const DeviceKey& other) = default;
  ~DeviceKey();

  const EndpointId& public_key() const { return public_; }
  std::span<const std::uint8_t, 32> seed() const { return seed_; }
  Signature sign(std::span<const std::uint8_t> message) const;

 private:
  DeviceKey() = default;
  std::array<std::uint8_t, 32> seed_{};
  EndpointId public_{};
};

bool verify_signature(const EndpointId& signer, std::span<const std::uint8_t> message,
                      const Signature& signature);

// Overwrites memory that held secret bytes; the compiler may not drop it.
void wipe(std::span<std::uint8_t> bytes);

Result<DeviceKey> load_device_key();
Result<DeviceKey> migrate_and_load_key(const std::filesystem::path& key_path,
                                       const std::filesystem::path& legacy_path);
Result<DeviceKey> load_or_create_key(const std::filesystem::path& path);

}  // namespace quarn::remote
