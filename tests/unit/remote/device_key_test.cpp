/*
 * Exercises creating, loading and migrating the device key file, then Ed25519 signing against a
 * known vector. The fixture points USERPROFILE at a temporary folder, so load_device_key works on
 * files beneath it, and the tests set up the current and legacy names before they call it. They
 * check the returned key or error text and also what is left on disk, because a failed load must
 * not cost the user a key. The signing test needs no files and builds its key straight from a
 * seed.
 */
#include "remote/device_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::remote {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes also
// shows that the file is there.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line. It creates no parent folder, which is why tests call create_directories first.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// RFC 8032, section 7.1, test 1.
const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Reads two digits per byte: "9d61" becomes 0x9d, 0x61. The text needs an even number of digits,
// as a lone last digit would become a byte of its own.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class KeyFile : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: folder needs home, and key and legacy
  // need folder, so this order must stay.
  test::TempDir home{"quarn-key"};
  test::ScopedEnv env;
  fs::path folder = home.path() / ".quarn";
  fs::path key = folder / "quarn.key";
  fs::path legacy = folder / "device.key";
  void SetUp() override { env.set("USERPROFILE", home.str()); }
};

TEST_F(KeyFile, FirstLoadCreatesAPrivateKeyThatLaterLoadsReturn) {
  auto first = load_device_key();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(fs::file_size(key), 32u);
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  // A load that generated a new key instead of reading the file would give another public key
  // here.
  auto second = load_device_key();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_key(), first->public_key());
  // The file is the raw seed, 32 bytes with no header or text encoding.
  EXPECT_EQ(read_bytes(key), std::string(reinterpret_cast<const char*>(first->seed().data()), 32));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(KeyFile, LegacyFileMovesToTheNewNameUnlessTheNewOneExists) {
  fs::create_directories(folder);
  write_bytes(legacy, from_hex(kSeedHex));
  auto moved = load_device_key();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(endpoint_id_text(moved->public_key()), kPublicHex);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(read_bytes(key), from_hex(kSeedHex));

  // Both present: the new file wins and the old one stays as it is.
  write_bytes(legacy, std::string(32, '\x07'));
  // The two files now hold different seeds, so the public key tells which of them was read.
  auto kept = load_device_key();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(endpoint_id_text(kept->public_key()), kPublicHex);
  EXPECT_EQ(read_bytes(legacy), std::string(32, '\x07'));
}

TEST_F(KeyFile, WrongLengthsFailAndKeepTheFile) {
  fs::create_directories(folder);
  // An empty file is a fault and not the same as an absent one, for which a key would be created;
  // 31 and 33 lie on either side of the right length.
  for (size_t size : {0u, 31u, 33u}) {
    write_bytes(key, std::string(size, 'k'));
    auto loaded = load_device_key();
    ASSERT_FALSE(loaded.ok()) << size;
    EXPECT_EQ(loaded.error(), key.string() + ": expected 32 key bytes");
    EXPECT_EQ(read_bytes(key), std::string(size, 'k'));
  }
}

TEST_F(KeyFile, FailuresCarryTheirTexts) {
  // A folder at the key path: the system's text, and no key is written over it.
  fs::create_directories(key);
  auto folder_key = load_device_key();
  ASSERT_FALSE(folder_key.ok());
  EXPECT_EQ(folder_key.error(), "Is a directory (os error 21)");
  fs::remove(key);

  // Without a home the data folder cannot be found.
  env.set("USERPROFILE", std::nullopt);
  // HOME goes as well, so that neither variable names a home; the error still speaks of
  // USERPROFILE.
  env.set("HOME", std::nullopt);
  auto no_home = load_device_key();
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error(), "USERPROFILE is not set");
}

TEST_F(KeyFile, FailedMigrationNamesBothPaths) {
  // The legacy name is a folder that cannot move onto the (absent) key path's
  // parent, which is a file: the rename fails.
  fs::path blocked = home.path() / "file-not-folder";
  write_bytes(blocked, "x");
  fs::path target = blocked / "quarn.key";
  fs::create_directories(folder);
  write_bytes(legacy, from_hex(kSeedHex));
  // Called directly because load_device_key picks its own paths. The legacy file holds a valid
  // seed, so only the target can make this fail.
  auto result = migrate_and_load_key(target, legacy);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "migrate " + legacy.string() + " -> " + target.string() +
                                ": Not a directory (os error 20)");
  // The only copy of the key must survive a migration that failed.
  EXPECT_TRUE(fs::exists(legacy));
}

TEST(DeviceKeySigning, MatchesTheStandardVectorAndVerifies) {
  std::string seed = from_hex(kSeedHex);
  auto key = DeviceKey::from_seed(std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(seed.data()), 32));
  EXPECT_EQ(endpoint_id_text(key.public_key()), kPublicHex);
  // Ed25519 signatures are deterministic, so the signature of the empty message can be compared
  // byte by byte.
  Signature sig = key.sign({});
  std::string sig_text(reinterpret_cast<const char*>(sig.data()), sig.size());
  EXPECT_EQ(sig_text, from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                               "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_TRUE(verify_signature(key.public_key(), {}, sig));
  std::uint8_t one = 1;
  EXPECT_FALSE(verify_signature(key.public_key(), {&one, 1}, sig));
  DeviceKey other = DeviceKey::generate();
  EXPECT_NE(other.public_key(), key.public_key());
  EXPECT_FALSE(verify_signature(other.public_key(), {}, sig));
}

}  // namespace
}  // namespace quarn::remote
