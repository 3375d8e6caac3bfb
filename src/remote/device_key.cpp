/*
 * Makes, loads and stores the device's Ed25519 key, and signs and verifies with such keys. Only
 * the 32-byte seed is written to disk; the public key is derived from it again on loading. Loading
 * first moves a key from its legacy name if the current one is absent, then reads the file or
 * creates a key, which is saved before it is returned.
 */
#include "remote/device_key.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/eddsa.h>

#include <string_view>
#include <system_error>

#include "common/atomic_write.h"
#include "common/data_dir.h"
#include "platform/file_access.h"
#include "platform/os_text.h"

namespace quarn::remote {

void wipe(std::span<std::uint8_t> bytes) {
  // Unlike a plain memset, gnutls_memset is not optimised away when the buffer is about to go out
  // of use.
  if (!bytes.empty()) gnutls_memset(bytes.data(), 0, bytes.size());
}

DeviceKey DeviceKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  DeviceKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  // Signing needs both halves, and a public key from another seed would give signatures that do
  // not verify.
  ed25519_sha512_public_key(key.public_.data(), key.seed_.data());
  return key;
}

DeviceKey DeviceKey::generate() {
  std::array<std::uint8_t, 32> seed{};
  // GNUTLS_RND_KEY draws from the system generator; it cannot fail once the
  // library has initialised.
  gnutls_rnd(GNUTLS_RND_KEY, seed.data(), seed.size());
  DeviceKey key = from_seed(seed);
  // from_seed made its own copy, so this one has to be cleared separately.
  wipe(seed);
  return key;
}

DeviceKey::~DeviceKey() { wipe(seed_); }

Signature DeviceKey::sign(std::span<const std::uint8_t> message) const {
  Signature signature{};
  ed25519_sha512_sign(public_.data(), seed_.data(), message.size(), message.data(), signature.data());
  return signature;
}

bool verify_signature(const EndpointId& signer, std::span<const std::uint8_t> message,
                      const Signature& signature) {
  if (!is_ed25519_point(signer)) return false;
  return ed25519_sha512_verify(signer.data(), message.size(), message.data(), signature.data()) == 1;
}

Result<DeviceKey> load_device_key() {
  auto folder = data_dir();
  if (!folder) return fail(folder.error());
  std::filesystem::path legacy = *folder / kLegacyKeyFileName;
  folder = data_dir();
  if (!folder) return fail(folder.error());
  return migrate_and_load_key(*folder / kKeyFileName, legacy);
}

Result<DeviceKey> migrate_and_load_key(const std::filesystem::path& key_path,
                                       const std::filesystem::path& legacy_path) {
  std::error_code ec;
  // A dangling link or a folder at the key path counts as present: the load
  // below reports it instead of a migration replacing it.
  bool key_present = std::filesystem::symlink_status(key_path, ec).type() !=
                     std::filesystem::file_type::not_found;
  // If both files exist, the current key is used and the legacy one stays untouched.
  if (!key_present) {
    bool legacy_present = std::filesystem::symlink_status(legacy_path, ec).type() !=
                          std::filesystem::file_type::not_found;
    if (legacy_present) {
      std::filesystem::rename(legacy_path, key_path, ec);
      // Stop here: going on would create a new key at key_path, changing the device's identity and
      // keeping later runs from migrating the old one.
      if (ec)
        return fail("migrate " + legacy_path.string() + " -> " + key_path.string() + ": " +
                    platform::error_text(ec));
    }
  }
  return load_or_create_key(key_path);
}

Result<DeviceKey> load_or_create_key(const std::filesystem::path& path) {
  auto os_path = platform::OsText::from_path(path);
  if (!os_path) return fail(platform::error_text(os_path.error()));
  auto file = platform::open_regular(*os_path, platform::OpenMode::read);
  if (file) {
    // One byte more than a key shows a file that is too long.
    std::array<std::uint8_t, 33> buffer{};
    auto got = file->read_full({reinterpret_cast<char*>(buffer.data()), buffer.size()});
    if (!got) {
      wipe(buffer);
      return fail(platform::error_text(got.error()));
    }
    // A 40-byte file reads as 33 and an empty one as 0; both are errors, and neither is replaced
    // by a new key.
    if (*got != 32) {
      wipe(buffer);
      return fail(path.string() + ": expected 32 key bytes");
    }
    DeviceKey key = DeviceKey::from_seed(std::span<const std::uint8_t, 32>(buffer.data(), 32));
    wipe(buffer);
    return key;
  }
  // Only a not-found error leads to a new key. After any other, such as denied access, a key may
  // well exist, and writing could replace it.
  if (file.error() != std::errc::no_such_file_or_directory) return fail(platform::error_text(file.error()));

  DeviceKey key = DeviceKey::generate();
  std::string copy(reinterpret_cast<const char*>(key.seed().data()), key.seed().size());
  Status written = write_atomic(path, copy);
  // Cleared before the result is checked, so a failed write leaves no seed in this string either.
  wipe({reinterpret_cast<std::uint8_t*>(copy.data()), copy.size()});
  // An unsaved key is not handed out, since the next start would make a different one.
  if (!written) return fail(written.error());
  return key;
}

}  // namespace quarn::remote
