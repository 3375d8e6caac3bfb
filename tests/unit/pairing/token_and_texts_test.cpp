// The token's codec and the hexadecimal and URL-safe Base64 texts under it.

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/hex_text.h"
#include "pairing/pair_proof.h"
#include "pairing/pairing_token.h"

namespace quarn::pairing {
namespace {

// Made by a separate Base64 encoder from
// {"relay":"https://r.example/","workerPubkey":"5866...66","insecureRelay":true,"otp":"00...00"}.
const char* kForeignToken =
    "eyJyZWxheSI6Imh0dHBzOi8vci5leGFtcGxlLyIsIndvcmtlclB1YmtleSI6IjU4NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjYiLCJpbnNlY3VyZVJlbGF5Ijp0cnVlLCJvdHAiOiIwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwIn0";

// GCC 12 at -O2 takes appending a literal to a string for a write past its end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(PairingToken, ReadsAForeignTokenWithWhiteSpaceAround) {
  auto token = decode_pairing_token(std::string("  \n") + kForeignToken + "\t\n");
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(token->relay, "https://r.example/");
  EXPECT_EQ(token->workerPubkey, "58" + std::string(62, '6'));
  EXPECT_TRUE(token->insecureRelay);
  EXPECT_EQ(token->otp, std::string(64, '0'));
  // Encoding the decoded token must give the foreign text exactly, which fixes the order of the
  // keys and the absence of spaces in the JSON.
  EXPECT_EQ(encode_pairing_token(*token), kForeignToken);
}
#pragma GCC diagnostic pop

TEST(PairingToken, RoundTripsEveryLengthOfTheLastGroup) {
  // The names grow by one byte each, so the JSON lengths cover all three remainders modulo 3, and
  // with them a last Base64 group of one, two and three bytes. None may bring in '=' padding.
  for (std::string relay : {"https://a/", "https://ab/", "https://abc/"}) {
    PairingToken token{relay, "k", false, "ff"};
    auto text = encode_pairing_token(token);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = decode_pairing_token(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->relay, relay);
  }
}

TEST(PairingToken, FailureTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The columns expected below follow from these texts. Without otp the closing brace is character
  // 54; the text without relay is one character shorter, so 53. The second "relay" key ends at
  // character 20.
  const std::string missing_otp = base64url_encode(R"({"relay":"r","workerPubkey":"k","insecureRelay":false})");
  const std::string missing_relay = base64url_encode(R"({"otp":"00","workerPubkey":"k","insecureRelay":false})");
  const std::string twice = base64url_encode(R"({"relay":"r","relay":"s"})");
  const std::string empty_array = base64url_encode("[]");
  // Five symbols leave one over, whose 6 bits cannot fill a byte. Two symbols carry 12 bits for
  // one byte, and the last 4 must be zero: 'b' is 27, or 011011, which leaves 1011.
  const Case cases[] = {
      {"abc+", "Invalid symbol 43, offset 3."},           // the standard alphabet's '+'
      {"abc=", "Invalid symbol 61, offset 3."},           // padding is not part of the form
      {"abcde", "Invalid input length: 5"},
      {"ab", "Invalid last symbol 98, offset 1."},        // unused bits set
      {missing_otp, "missing field `otp` at line 1 column 54"},
      {missing_relay, "missing field `relay` at line 1 column 53"},
      {twice, "duplicate field `relay` at line 1 column 20"},
      {empty_array, "invalid length 0, expected struct PairingToken with 4 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto token = decode_pairing_token(c.text);
    ASSERT_FALSE(token.ok()) << c.text;
    EXPECT_EQ(token.error(), c.error) << c.text;
  }
}

TEST(PairingToken, ArrayFormReads) {
  // An array gives the values by position, in the order relay, workerPubkey, insecureRelay, otp.
  auto token = decode_pairing_token(base64url_encode(R"(["r","k",true,"ab"])"));
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(token->relay, "r");
  EXPECT_EQ(token->otp, "ab");
}

TEST(HexText, DecodesEitherCaseTrimmedAndRefusesTheRest) {
  EXPECT_EQ(hex_decode(" 0aFf\n"), (std::vector<std::uint8_t>{0x0a, 0xff}));
  // Empty input is a valid text for no bytes, distinct from the nullopt that bad input gives.
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // An odd length, a letter past f, a space inside, and a sign that a number parser might accept.
  for (const char* bad : {"abc", "0g", "0a 0b", "+1"}) EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
  const std::uint8_t bytes[] = {0x00, 0xab, 0x7f};
  EXPECT_EQ(hex_encode(bytes), "00ab7f");
}

TEST(PairProof, MatchesAnIndependentHmac) {
  Secret secret{};
  // Counting bytes make each position different, so a secret used in the wrong order would change
  // the result.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  PublicKey node{}, device{};
  node.fill(0xaa);
  device.fill(0xbb);
  const std::uint8_t nonce[] = {1, 2, 3};
  // Computed with another HMAC-SHA256 implementation over nonce, node, device.
  EXPECT_EQ(hex_encode(pair_proof(secret, nonce, node, device)),
            "837680eb9d24cc48254ddc73d058b55b7433cc34b09a5ffcb2081a894674cee2");
  // An empty nonce is accepted; the proof then covers the two keys alone.
  EXPECT_EQ(hex_encode(pair_proof(secret, {}, node, device)),
            "670b8b0c9ad82dfd3eae4cf56ccb155623ce2ca0c9cafe1852ef3cb3922b2a8f");
  // The keys' order is part of the proof.
  EXPECT_NE(pair_proof(secret, nonce, node, device), pair_proof(secret, nonce, device, node));
}

TEST(PairProof, ComparisonAndRandomSecrets) {
  Proof a{}, b{};
  EXPECT_TRUE(proofs_equal(a, b));
  // Only the last byte differs, so a comparison that stopped short of the end would miss it.
  b[31] = 1;
  EXPECT_FALSE(proofs_equal(a, b));
  auto s1 = random_secret();
  auto s2 = random_secret();
  ASSERT_TRUE(s1.ok() && s2.ok());
  // Two random secrets could in principle be equal, but the chance is too small to matter; a
  // repeat points to a source that is not random.
  EXPECT_NE(*s1, *s2);
}

}  // namespace
}  // namespace quarn::pairing
