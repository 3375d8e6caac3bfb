// Both sides of the pairing exchange against each other over in-memory
// streams, with the node's offers and allowlist in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/hex_text.h"
#include "node/pair_service.h"
#include "node/pairing_slots.h"
#include "pairing/pair_handshake.h"
#include "protocol/error_reply.h"
#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"
#include "protocol/pairing.h"
#include "remote/address/endpoint_id.h"
#include "support/memory_pipe.h"
#include "support/temp_dir.h"

namespace quarn::node {
namespace {

using namespace std::chrono_literals;
using protocol::FrameTag;

// The argument must be a valid endpoint id, as the parse result is dereferenced unchecked. The
// three keys below are built during static initialisation, before a test could report a failure.
pairing::PublicKey key(const char* hex) { return *remote::parse_endpoint_id(hex); }
const pairing::PublicKey kNode = key("5866666666666666666666666666666666666666666666666666666666666666");
const pairing::PublicKey kDevice = key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const pairing::PublicKey kOther = key("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");

// GoogleTest builds a new fixture for each test, so offers and allowlist entries do not carry
// over. The order of members matters: dir comes first because the paths below are taken from it,
// and it is destroyed last; desk is built from the offers and allowlist above it.
class Exchange : public ::testing::Test {
 protected:
  test::TempDir dir;
  PairingOffers offers{dir.path() / kOffersFolderName};
  Allowlist allowlist{dir.path() / kAllowlistFileName};
  PairingDesk desk{offers, allowlist, kNode};

  // The device pairs with `secret`; the node serves the exchange after
  // reading the opener, as the node's stream handling does.
  Result<pairing::HandshakeOutcome> pair(const pairing::Secret& secret, Result<bool>* node_result = nullptr,
                                         const pairing::PublicKey& device = kDevice) {
    test::Pipe to_node, to_device;
    // The two sides wait for each other's frames, so the node needs a thread of its own. A failed
    // ASSERT inside the lambda returns from the lambda only, not from the test.
    std::thread node([&] {
      auto opener = protocol::read_frame(to_node);
      ASSERT_TRUE(opener.ok());
      EXPECT_EQ(opener->tag, FrameTag::PairHello);
      auto served = serve_pairing(to_node, to_device, desk, device);
      if (node_result) *node_result = std::move(served);
    });
    auto outcome = pairing::pair_handshake(to_device, to_node, secret, kNode, device);
    // The thread uses the pipes on this stack frame and writes *node_result. Joining before the
    // return keeps the pipes alive long enough and lets the caller read the result and the
    // allowlist after the node has finished.
    node.join();
    return outcome;
  }
  // Counts by extension, so other files in the folder are ignored. The folder must exist, since
  // directory_iterator throws when it cannot open it; the tests issue an offer first.
  std::size_t offer_files() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / kOffersFolderName)) n += e.path().extension() == ".offer";
    return n;
  }
};

TEST_F(Exchange, ARightProofPairsOnceAndTheSecretIsUsedUp) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  // Starts as a success holding false, so the check for true below passes only if the node's side
  // stored its own result.
  Result<bool> served = false;
  auto outcome = pair(*secret, &served);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, pairing::HandshakeOutcome::paired);
  ASSERT_TRUE(served.ok());
  EXPECT_TRUE(*served);
  EXPECT_TRUE(allowlist.contains(kDevice));
  EXPECT_FALSE(allowlist.contains(kNode));
  // The offer is remembered as used, and is no open window.
  EXPECT_EQ(offers.window(), Window::remembered);
  EXPECT_EQ(offer_files(), 1u);
  // The same token again from the device it paired: its opener is refused,
  // which its probe then reads as paired already.
  auto again = pair(*secret);
  // A refused opener is a successful result with its own outcome, not an error; the caller decides
  // what it means.
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, pairing::HandshakeOutcome::openerRefused);
}

TEST_F(Exchange, WrongProofsLockOutTheirDeviceAndNotTheTokensOwner) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  pairing::Secret wrong = *secret;
  // One flipped bit makes a secret that matches no offer.
  wrong[0] ^= 1;
  // Turns an unexpected success into the text "accepted", so that it shows up as a plain mismatch
  // in the comparisons.
  auto rejected = [&](const pairing::Secret& tried, const pairing::PublicKey& device) {
    auto outcome = pair(tried, nullptr, device);
    return outcome.ok() ? std::string("accepted") : outcome.error();
  };
  // Every attempt up to the limit, the last one included, hears that the proof was wrong. The lock
  // shows from the next attempt on.
  for (std::uint32_t i = 0; i < kMaxWrongProofsPerDevice; ++i)
    EXPECT_EQ(rejected(wrong, kDevice), "pairing rejected: " + std::string(kWrongProof)) << i;
  // That device is locked out of the token, the right secret or not.
  EXPECT_EQ(rejected(wrong, kDevice), "pairing rejected: " + std::string(kLockedOut));
  EXPECT_EQ(rejected(*secret, kDevice), "pairing rejected: " + std::string(kLockedOut));
  EXPECT_FALSE(allowlist.contains(kDevice));
  // The token's owner is not: it pairs.
  Result<bool> served = false;
  // Wrong proofs are counted per device, so kOther starts with none against it although the token
  // is the same.
  auto owner = pair(*secret, &served, kOther);
  ASSERT_TRUE(owner.ok()) << owner.error();
  EXPECT_EQ(*owner, pairing::HandshakeOutcome::paired);
  EXPECT_TRUE(allowlist.contains(kOther));
}

TEST_F(Exchange, AUsedOrExpiredTokenIsToldSo) {
  // With another token live and with none: a device that was not paired
  // hears the same either way.
  for (bool another_live : {true, false}) {
    SCOPED_TRACE(another_live ? "another token live" : "no token live");
    std::error_code ec;
    // Empties the folder so the second round's file counts start from nothing. The allowlist lies
    // outside this folder and is kept, so kDevice is already allowed in the second round and pairs
    // again through the open window.
    std::filesystem::remove_all(dir.path() / kOffersFolderName, ec);
    std::filesystem::create_directories(dir.path() / kOffersFolderName);
    auto used = offers.issue(kDefaultOfferLife);
    // Issued 61 seconds ago for 60, this offer ran out one second ago and is still remembered. The
    // next one lies a further kRemembered back, so it is one second past being remembered.
    auto expired = offers.issue(60s, Clock::now() - 61s);
    auto long_gone = offers.issue(60s, Clock::now() - kRemembered - 61s);
    ASSERT_TRUE(used.ok() && expired.ok() && long_gone.ok());
    ASSERT_TRUE(pair(*used).ok());
    // Both arms of the conditional must have the same type, hence the failed Result; live is read
    // only in the round where it was issued.
    auto live = another_live ? offers.issue(kDefaultOfferLife) : Result<pairing::Secret>(fail("none"));
    EXPECT_EQ(offers.window(), another_live ? Window::open : Window::remembered);
    // The used and the expired offer keep their files, and the live one makes three. The file of
    // long_gone must be gone.
    EXPECT_EQ(offer_files(), another_live ? 3u : 2u) << "an offer expired a day ago is forgotten";
    struct Case {
      pairing::Secret secret;
      std::string error;
    };
    // A forgotten token looks like any unknown secret: a wrong proof while some offer is live, no
    // pairing window otherwise. The attempts come from kOther because kDevice is paired by now,
    // and without an open window its opener would be refused before a reason is given.
    const Case cases[] = {
        {*used, "pairing rejected: " + std::string(kTokenUsed)},
        {*expired, "pairing rejected: " + std::string(kTokenExpired)},
        {*long_gone, "pairing rejected: " + std::string(another_live ? kWrongProof : kNoPairingWindow)},
    };
    for (const auto& c : cases) {
      auto outcome = pair(c.secret, nullptr, kOther);
      ASSERT_FALSE(outcome.ok()) << c.error;
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_FALSE(allowlist.contains(kOther));
    if (!another_live) continue;
    // Only the wrong one counted against the device: the live token still pairs.
    auto fine = pair(*live, nullptr, kOther);
    ASSERT_TRUE(fine.ok()) << fine.error();
    EXPECT_EQ(*fine, pairing::HandshakeOutcome::paired);
    // Takes kOther off the list again, as the next round needs a device that is not paired.
    ASSERT_TRUE(allowlist.remove(kOther).ok());
  }
}

TEST_F(Exchange, AnExpiredOfferIsNoOpenWindow) {
  auto secret = offers.issue(60s, Clock::now() - 61s);
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(offers.window(), Window::remembered);
  // A paired device's opener is refused, as while no offer is remembered.
  ASSERT_TRUE(allowlist.add(kDevice).ok());
  // The default device is kDevice, just put on the allowlist. The outcome shows that an offer
  // which is only remembered does not let a paired device start again.
  auto outcome = pair(*secret);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, pairing::HandshakeOutcome::openerRefused);
  // Nothing pairs with it, nor with a secret that matches no offer.
  pairing::Secret other = *secret;
  other[0] ^= 1;
  // The remembered offer is still recognised by its secret, so the right one hears that it
  // expired, while the other hears that no window is open.
  const std::pair<pairing::Secret, std::string> tries[] = {{*secret, kTokenExpired}, {other, kNoPairingWindow}};
  for (const auto& [tried, reason] : tries) {
    auto refused = pair(tried, nullptr, kOther);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "pairing rejected: " + reason);
  }
  EXPECT_FALSE(allowlist.contains(kOther));
  // Once forgotten, no offer lets a device through.
  EXPECT_EQ(offers.window(Clock::now() + kRemembered), Window::closed);
}

TEST_F(Exchange, TheProofIsBoundToTheDevice) {
  auto secret = offers.issue(kDefaultOfferLife);
  ASSERT_TRUE(secret.ok());
  const std::uint8_t nonce[] = {9};
  // A proof made for another device does not redeem the offer for this one.
  auto for_node = pairing::pair_proof(*secret, nonce, kNode, kNode);
  // The proof was made over kNode in the device's place but is presented for kDevice. A wrong
  // proof leaves the offer usable, as the next call shows.
  EXPECT_EQ(offers.redeem(nonce, kNode, kDevice, for_node), Redeemed::wrong);
  auto right = pairing::pair_proof(*secret, nonce, kNode, kDevice);
  EXPECT_EQ(offers.redeem(nonce, kNode, kDevice, right), Redeemed::paired);
  // The same valid proof works once; redeem itself reports the second use, without the desk taking
  // part.
  EXPECT_EQ(offers.redeem(nonce, kNode, kDevice, right), Redeemed::used);
}

TEST_F(Exchange, ADamagedOfferFileIsNoOffer) {
  std::filesystem::create_directories(dir.path() / kOffersFolderName);
  const std::string secret(64, 'a'), device(64, 'b');
  // Compare the well-formed line in the next test: the word offer, 64 hex digits and two numbers.
  // Each row departs from it in one way, such as a short secret, a missing last number or a bad or
  // unknown second line. The number 99999999999 gives an open window there, so it is not what
  // closes the window here.
  const std::string damaged[] = {"offer 00 99999999999 0\n",
                                 "garbage\n",
                                 "",
                                 "used 00 99999999999\n",
                                 "offer " + secret + " 99999999999\n",
                                 "offer " + secret + " 99999999999 0\ndevice zz 1\n",
                                 "offer " + secret + " 99999999999 0\nother " + device + " 1\n"};
  for (const auto& text : damaged) {
    auto file = dir.path() / kOffersFolderName / "x.offer";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    // The call to window() is what reads the folder and removes the damaged file, so it must come
    // before the check that the file is gone.
    EXPECT_EQ(offers.window(), Window::closed) << text;
    EXPECT_FALSE(std::filesystem::exists(file)) << text;
  }
}

TEST_F(Exchange, AnOfferWrittenBeforeDevicesWereCountedStillPairs) {
  std::filesystem::create_directories(dir.path() / kOffersFolderName);
  pairing::Secret secret{};
  // A fixed secret, so that its hex form can be put in the file by hand and the same bytes used
  // for pairing.
  secret.fill(0x5A);
  auto file = dir.path() / kOffersFolderName / "old.offer";
  std::FILE* f = std::fopen(file.c_str(), "w");
  // The file has the offer line alone, with 3 as its last number and no device lines. It has to
  // load as an open offer, and that number must not lock out the device.
  std::fputs(("offer " + hex_encode(secret) + " 99999999999 3\n").c_str(), f);
  std::fclose(f);
  EXPECT_EQ(offers.window(), Window::open);
  auto outcome = pair(secret);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, pairing::HandshakeOutcome::paired);
}

TEST(PairingSlots, FewLinksAtOnceAndFewPerDevice) {
  PairingSlots slots;
  // Keeps the slots alive: a place counts as taken until its Slot is destroyed.
  std::vector<std::optional<PairingSlots::Slot>> held;
  // One device gets its share, then is turned away.
  for (std::size_t i = 0; i < kMaxPairingLinksPerDevice; ++i) {
    held.push_back(slots.take(kDevice));
    ASSERT_TRUE(held.back());
  }
  EXPECT_FALSE(slots.take(kDevice));
  // Other devices fill the rest.
  for (std::size_t i = held.size(); i < kMaxPairingLinks; ++i) {
    // Each round uses a different key, so no device reaches its own share and the loop can fill
    // the total.
    pairing::PublicKey other{};
    other[0] = static_cast<std::uint8_t>(i);
    held.push_back(slots.take(other));
    ASSERT_TRUE(held.back()) << i;
  }
  // This device holds no slot yet, so the refusal can only come from the limit on all links.
  EXPECT_FALSE(slots.take(kOther));
  // A link that ends gives its place back, to whoever asks first.
  held.front().reset();
  auto freed = slots.take(kOther);
  EXPECT_TRUE(freed);
  // The freed place was one of this device's, so it is below its own share again; it is refused
  // because kOther has filled the total.
  EXPECT_FALSE(slots.take(kDevice));
}

// The device's side against scripted node answers.
struct Scripted {
  // The frames are served in this order, and the input then ends, which the device reports as an
  // early eof at the step it had reached.
  std::vector<protocol::Frame> answers;
  std::string error;
};

TEST(DeviceSide, TextsOfAnUnexpectedNode) {
  auto frame = [](FrameTag tag, std::string body) {
    return protocol::Frame{tag, protocol::Bytes(body.begin(), body.end())};
  };
  const auto challenge = frame(FrameTag::PairChallenge, R"({"nonce":"0A"})");
  // Rows without the challenge fail at the first answer, those with it at the second. A refusal
  // that gives no reason falls back to the word "rejected".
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
    // All the answers are ready before the device starts, so no second thread is needed here.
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
    // Success is mapped to the empty string, so one comparison serves both rows.
    EXPECT_EQ(probed.ok() ? std::string() : probed.error(), error);
    // Reads back what the probe sent. This is checked for the Error answer too, since the Hello
    // goes out whatever the node replies.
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
  // Adding a device twice succeeds and leaves one entry.
  ASSERT_TRUE(list.add(kDevice).ok());
  EXPECT_EQ(list.devices().size(), 1u);
  auto removed = list.remove(kDevice);
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(list.contains(kDevice));
  auto again = list.remove(kDevice);
  ASSERT_TRUE(again.ok());
  // Removing an absent device is no error; the false says there was nothing to remove.
  EXPECT_FALSE(*again);
  // Replaces the file behind the list's back. The same Allowlist object must see the new content,
  // so it may not answer from an older copy, and the unreadable line must be skipped without
  // losing the key after it.
  std::FILE* f = std::fopen((dir.path() / kAllowlistFileName).c_str(), "w");
  std::fputs("not a key\n5866666666666666666666666666666666666666666666666666666666666666\n", f);
  std::fclose(f);
  EXPECT_TRUE(list.contains(kNode));
  EXPECT_EQ(list.devices().size(), 1u);
}

}  // namespace
}  // namespace quarn::node
