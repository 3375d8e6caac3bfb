/*
 * Checks the JSON bodies and the framed bytes of the pairing messages. Reading is tested through
 * tables of bodies with either the compact rewrite or the exact error, and writing by comparing
 * whole frames or payloads.
 */
#include "protocol/pairing.h"

#include <gtest/gtest.h>

#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;

TEST(Pairing, ChallengeAndResultReads) {
  expect_reads<PairChallenge>({
      {R"({"nonce":"aBcD09"})", R"({"nonce":"aBcD09"})"},
      {R"(["abc"])", R"({"nonce":"abc"})"},
      {"[]", at("invalid length 0, expected struct PairChallenge with 1 element", "[]")},
      {"{}", at("missing field `nonce`", "{}")},
      {R"({"nonce":5})", at("invalid type: integer `5`, expected a string", R"({"nonce":5)")},
  });
  // Only ok is required: the other two may be missing, null or left off the end of an array, and
  // are written back as null.
  const std::string refused = R"({"ok":false,"workerPubkey":null,"reason":null})";
  expect_reads<PairResult>({
      {R"({"ok":false})", refused},
      {R"({"ok":true,"reason":null,"extra":[1,[2]]})", R"({"ok":true,"workerPubkey":null,"reason":null})"},
      {R"([true])", R"({"ok":true,"workerPubkey":null,"reason":null})"},
      {R"([false,"k","full"])", R"({"ok":false,"workerPubkey":"k","reason":"full"})"},
      {"[]", at("invalid length 0, expected struct PairResult with 3 elements", "[]")},
      {R"({"reason":"no"})", at("missing field `ok`", R"({"reason":"no"})")},
  });
}

TEST(Pairing, HelloAndProofFrames) {
  MemoryOutput out;
  Frame hello = pair_hello_frame();
  ASSERT_TRUE(write_frame(out, hello.tag, hello.payload).ok());
  // The length counts the tag and the payload but not itself: one tag byte plus the two bytes of
  // {} give 3.
  EXPECT_EQ(out.bytes(), (Bytes{0, 0, 0, 3, 0x0E, 0x7B, 0x7D}));

  const std::string mac(64, 'a');
  Frame proof = encode_pair_proof_frame(PairProof{mac});
  EXPECT_EQ(proof.tag, FrameTag::PairProof);
  EXPECT_EQ(as_text(proof.payload), R"({"mac":")" + mac + R"("})");
  // The text around the 64 characters takes 8 bytes before and 2 after, so 74.
  EXPECT_EQ(proof.payload.size(), 74u);
}

}  // namespace
}  // namespace quarn::protocol
