// A real quarnd with a live pairing token under devices that abuse it:
// pairings that stall after the challenge hold a bounded number of the
// node's threads, briefly; wrong proofs lock out the device that sent them,
// never the token's owner; a used token is named as used.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "integration/node/node_rig.h"
#include "node/pair_service.h"
#include "node/pairing_slots.h"
#include "protocol/frame_codec.h"
#include "protocol/pairing.h"
#include "support/process_probe.h"

namespace quarn::test {
namespace {

// The token with another secret: what a device that guesses holds.
std::string with_wrong_secret(const std::string& token) {
  auto decoded = pairing::decode_pairing_token(token);
  EXPECT_TRUE(decoded.ok());
  decoded->otp = std::string(64, decoded->otp[0] == '0' ? '1' : '0');
  return pairing::encode_pairing_token(*decoded);
}

class PairingAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("USERPROFILE", app_home.str());
    ASSERT_GT(rig.relay.port(), 0);
    // The node's memory is what it holds: a sanitized build would keep up to
    // 256 MiB of what it freed.
    rig.extra_env["ASAN_OPTIONS"] = "quarantine_size_mb=16";
    rig.start_node();
    node_id = rig.node_id();
  }
  TempDir app_home{"quarn-app"};
  ScopedEnv env;
  NodeRig rig;
  std::string node_id;
};

TEST_F(PairingAbuse, StalledPairingsHoldFewThreadsAndEndSoon) {
  const std::string token = rig.issue_token();
  const auto pid = static_cast<std::uint32_t>(rig.node->pid());
  const ProcessUsage before = usage_of(pid);
  // Each stalled device asks to pair, takes the challenge, and never answers.
  constexpr int kStalled = 20;
  std::vector<std::unique_ptr<OtherDevice>> devices;
  std::vector<std::shared_ptr<remote::Link>> links;
  auto node = remote::parse_endpoint_id(node_id);
  ASSERT_TRUE(node.ok());
  // The devices log in first; then all ask at once, so every pairing is
  // under way within the node's limit however slow the machine is.
  for (int i = 0; i < kStalled; ++i) devices.push_back(std::make_unique<OtherDevice>(rig.relay.port()));
  links.resize(kStalled);
  std::atomic<int> challenged{0}, dialled{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < kStalled; ++i) {
    askers.emplace_back([&, i] {
      auto link = devices[i]->endpoint->dial(*node, 15s);
      if (!link.ok()) return;
      ++dialled;
      links[i] = *link;
      remote::LinkReader in(*link);
      auto hello = protocol::pair_hello_frame();
      auto head = protocol::frame_head(hello.tag, hello.payload.size());
      std::vector<std::uint8_t> bytes(head.begin(), head.end());
      bytes.insert(bytes.end(), hello.payload.begin(), hello.payload.end());
      if (!(*link)->write_all(bytes).ok()) return;
      auto challenge = protocol::read_frame(in);
      if (challenge.ok() && challenge->tag == protocol::FrameTag::PairChallenge) ++challenged;
    });
  }
  for (auto& asker : askers) asker.join();
  ASSERT_EQ(dialled.load(), kStalled);
  const ProcessUsage during = usage_of(pid);
  std::printf("node before %llu KiB, %llu threads; with %d stalled pairings (%d challenged) %llu KiB, %llu threads\n",
              static_cast<unsigned long long>(before.resident_kib), static_cast<unsigned long long>(before.threads),
              kStalled, challenged.load(), static_cast<unsigned long long>(during.resident_kib),
              static_cast<unsigned long long>(during.threads));
  // A few at once are served; the rest are turned away at once.
  EXPECT_EQ(challenged.load(), static_cast<int>(node::kMaxPairingLinks));
  EXPECT_LE(during.threads, before.threads + node::kMaxPairingLinks + 2);
  EXPECT_LT(during.resident_kib, before.resident_kib + 32 * 1024);
  // The node ends every stalled pairing by its limit.
  auto stalled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for([&] { return std::all_of(links.begin(), links.end(), [](auto& l) { return l->closed(); }); },
                       node::kPairingLimit + 10s));
  std::printf("every stalled pairing ended within %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - stalled_at).count());
  EXPECT_TRUE(wait_for([&] { return usage_of(pid).threads <= before.threads + 1; }, 10s)) << usage_of(pid).threads;
  // The token is still there for its owner.
  auto paired = pairing::pair_with_token(token);
  EXPECT_TRUE(paired.ok()) << paired.error();
}

TEST_F(PairingAbuse, WrongProofsLockOutTheGuesserNotTheOwner) {
  const std::string token = rig.issue_token();
  OtherDevice guesser(rig.relay.port());
  const std::string guess = with_wrong_secret(token);
  for (std::uint32_t i = 0; i < node::kMaxWrongProofsPerDevice; ++i) {
    auto tried = guesser.pair(node_id, guess);
    ASSERT_FALSE(tried.ok());
    EXPECT_EQ(tried.error(), "pairing rejected: " + std::string(node::kWrongProof)) << i;
  }
  auto locked = guesser.pair(node_id, token);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "pairing rejected: " + std::string(node::kLockedOut));

  // The owner pairs; a second device with the same token then hears it was used.
  auto paired = pairing::pair_with_token(token);
  ASSERT_TRUE(paired.ok()) << paired.error();
  const std::string second = rig.issue_token();  // keeps a window open
  OtherDevice late(rig.relay.port());
  auto used = late.pair(node_id, token);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.error(), "pairing rejected: " + std::string(node::kTokenUsed));
  EXPECT_TRUE(late.pair(node_id, second).ok());
  EXPECT_EQ(rig.everything_printed().find(NodeRig::secret_of(token)), std::string::npos);
}

}  // namespace
}  // namespace quarn::test
