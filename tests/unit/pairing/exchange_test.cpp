// Both sides of the pairing exchange against each other over in-memory
// streams, with the node's offers and allowlist in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/hex_text.h"
#include "node/pair_service.h"
#include "pairing/pair_handshake.h"
#include "protocol/error_reply.h"
#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"
#include "protocol/pairing.h"
#include "remote/endpoint_id.h"
#include "support/memory_pipe.h"
#include "support/temp_dir.h"

namespace quarn::node {
namespace {

using namespace std::chrono_literals;
using protocol::FrameTag;

pairing::PublicKey key(const char* hex) { return *remote::parse_endpoint_id(hex); }
const pairing::PublicKey kNode = key("5866666666666666666666666666666666666666666666666666666666666666");
const pairing::PublicKey kDevice = key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

class Exchange : public ::testing::Test {
 protected:
  test::TempDir dir;
  PairingOffers offers{dir.path() / kOffersFolderName};
  Allowlist allowlist{dir.path() / kAllowlistFileName};
  PairingDesk desk{offers, allowlist, kNode};

  // The device pairs with `secret`; the node serves the exchange after
  // reading the opener, as the node's stream handling does.
  Result<pairing::HandshakeOutcome> pair(const pairing::Secret& secret, Result<bool>* node_result = nullptr) {
    test::Pipe to_node, to_device;
    std::thread node([&] {
      auto opener = protocol::read_frame(to_node);
      ASSERT_TRUE(opener.ok());
      EXPECT_EQ(opener->tag, FrameTag::PairHello);
      auto served = serve_pairing(to_node, to_device, desk, kDevice);
      if (node_result) *node_result = std::move(served);
    });
    auto outcome = pairing::pair_handshake(to_device, to_node, secret, kNode, kDevice);
    node.join();
    return outcome;
  }
  std::size_t offer_files() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / kOffersFolderName)) n += e.path().extension() == ".offer";
    return n;
  }
};

TEST_F(Exchange, ARightProofPairsOnceAndTheSecretIsUsedUp) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  Result<bool> served = false;
  auto outcome = pair(*secret, &served);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, pairing::HandshakeOutcome::paired);
  ASSERT_TRUE(served.ok());
  EXPECT_TRUE(*served);
  EXPECT_TRUE(allowlist.contains(kDevice));
  EXPECT_FALSE(allowlist.contains(kNode));
  EXPECT_EQ(offer_files(), 0u);
  // The same token again: no window is open any more.
  auto again = pair(*secret);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, pairing::HandshakeOutcome::openerRefused);
}

TEST_F(Exchange, AWrongProofIsRejectedAndTheOfferEndsAfterTheLimit) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  pairing::Secret wrong = *secret;
  wrong[0] ^= 1;
  for (std::uint32_t i = 0; i <= kMaxWrongProofs; ++i) {
    auto outcome = pair(wrong);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "pairing rejected: " + std::string(kWrongProof));
  }
  EXPECT_FALSE(allowlist.contains(kDevice));
  // Even the right secret finds the window closed now.
  auto late = pair(*secret);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(*late, pairing::HandshakeOutcome::openerRefused);
}

TEST_F(Exchange, AnExpiredOfferIsGone) {
  auto secret = offers.issue(60s, Clock::now() - 61s);
  ASSERT_TRUE(secret.ok());
  EXPECT_FALSE(offers.any_live());
  auto outcome = pair(*secret);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, pairing::HandshakeOutcome::openerRefused);
  EXPECT_EQ(offer_files(), 0u);
}

TEST_F(Exchange, TheProofIsBoundToTheDevice) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  const std::uint8_t nonce[] = {9};
  // A proof made for another device does not redeem the offer for this one.
  auto for_node = pairing::pair_proof(*secret, nonce, kNode, kNode);
  EXPECT_FALSE(offers.redeem(nonce, kNode, kDevice, for_node));
  EXPECT_TRUE(offers.redeem(nonce, kNode, kDevice, pairing::pair_proof(*secret, nonce, kNode, kDevice)));
  EXPECT_FALSE(offers.redeem(nonce, kNode, kDevice, pairing::pair_proof(*secret, nonce, kNode, kDevice)));
}

TEST_F(Exchange, ADamagedOfferFileIsNoOffer) {
  std::filesystem::create_directories(dir.path() / kOffersFolderName);
  for (const char* text : {"offer 00 99999999999 0\n", "garbage\n", ""}) {
    auto file = dir.path() / kOffersFolderName / "x.offer";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_FALSE(offers.any_live()) << text;
    EXPECT_FALSE(std::filesystem::exists(file)) << text;
  }
}

// The device's side against scripted node answers.
struct Scripted {
  std::vector<protocol::Frame> answers;
  std::string error;
};

TEST(DeviceSide, TextsOfAnUnexpectedNode) {
  auto frame = [](FrameTag tag, std::string body) {
    return protocol::Frame{tag, protocol::Bytes(body.begin(), body.end())};
  };
  const auto challenge = frame(FrameTag::PairChallenge, R"({"nonce":"0A"})");
  const Scripted cases[] = {
      {{}, "read challenge: early eof"},
      {{frame(FrameTag::HelloOk, "{}")}, "expected PairChallenge, got HelloOk"},
      {{frame(FrameTag::PairChallenge, R"({"nonce":"0g"})")}, "bad challenge nonce hex"},
      {{frame(FrameTag::PairChallenge, "[]")},
       "invalid length 0, expected struct PairChallenge with 1 element at line 1 column 2"},
      {{challenge}, "read result: early eof"},
      {{challenge, frame(FrameTag::Error, "{}")}, "expected PairResult, got Error"},
      {{challenge, frame(FrameTag::PairResult, R"({"ok":false})")}, "pairing rejected: rejected"},
      {{challenge, frame(FrameTag::PairResult, R"({"ok":false,"reason":"no"})")}, "pairing rejected: no"},
      {{challenge, frame(FrameTag::PairResult, R"({})")}, "missing field `ok` at line 1 column 2"},
  };
  pairing::Secret secret{};
  for (const auto& c : cases) {
    protocol::MemoryOutput script;
    for (const auto& f : c.answers) ASSERT_TRUE(protocol::write_frame(script, f.tag, f.payload).ok());
    protocol::MemoryInput in(script.bytes());
    protocol::MemoryOutput out;
    auto outcome = pairing::pair_handshake(in, out, secret, kNode, kDevice);
    ASSERT_FALSE(outcome.ok()) << c.error;
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(DeviceSide, ProbeWritesHelloAndWantsHelloOk) {
  for (auto [tag, error] : {std::pair{FrameTag::HelloOk, std::string()},
                            std::pair{FrameTag::Error, std::string("expected HelloOk, got Error")}}) {
    protocol::MemoryOutput script;
    ASSERT_TRUE(protocol::write_frame(script, tag, {}).ok());
    protocol::MemoryInput in(script.bytes());
    protocol::MemoryOutput out;
    auto probed = pairing::hello_probe(in, out, 42);
    EXPECT_EQ(probed.ok() ? std::string() : probed.error(), error);
    protocol::MemoryInput sent(out.bytes());
    auto hello_frame = protocol::read_frame(sent);
    ASSERT_TRUE(hello_frame.ok());
    EXPECT_EQ(hello_frame->tag, FrameTag::Hello);
    auto hello = protocol::decode_json<protocol::Hello>(hello_frame->payload);
    ASSERT_TRUE(hello.ok());
    EXPECT_EQ(hello->id, 1u);
    EXPECT_EQ(hello->appPid, 42u);
  }
}

TEST(NodeAllowlist, AddRemoveAndAFileEditedByHand) {
  test::TempDir dir;
  Allowlist list(dir.path() / kAllowlistFileName);
  EXPECT_FALSE(list.contains(kDevice));
  ASSERT_TRUE(list.add(kDevice).ok());
  ASSERT_TRUE(list.add(kDevice).ok());
  EXPECT_EQ(list.devices().size(), 1u);
  auto removed = list.remove(kDevice);
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(list.contains(kDevice));
  auto again = list.remove(kDevice);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  std::FILE* f = std::fopen((dir.path() / kAllowlistFileName).c_str(), "w");
  std::fputs("not a key\n5866666666666666666666666666666666666666666666666666666666666666\n", f);
  std::fclose(f);
  EXPECT_TRUE(list.contains(kNode));
  EXPECT_EQ(list.devices().size(), 1u);
}

}  // namespace
}  // namespace quarn::node
