#pragma once
// The pairing exchange on its own stream: PairHello ("{}"), PairChallenge,
// PairProof, PairResult. No request id, no "op".

#include <optional>
#include <string>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"

namespace quarn::protocol {

// The whole PairHello body: the empty object, as two bytes.
inline constexpr std::string_view kPairHelloBody = "{}";

inline Frame pair_hello_frame() {
  return Frame{FrameTag::PairHello, Bytes(kPairHelloBody.begin(), kPairHelloBody.end())};
}

struct PairChallenge {
  static constexpr FrameTag frame_tag = FrameTag::PairChallenge;
  std::string nonce;  // hex digits of either case; checked where it is decoded
  static constexpr auto json_record() {
    return json::record("PairChallenge", json::field("nonce", &PairChallenge::nonce));
  }
};

struct PairProof {
  static constexpr FrameTag frame_tag = FrameTag::PairProof;
  std::string mac;  // 64 lower-case hex digits
  static constexpr auto json_record() {
    return json::record("PairProof", json::field("mac", &PairProof::mac));
  }
};

struct PairResult {
  static constexpr FrameTag frame_tag = FrameTag::PairResult;
  bool ok = false;
  std::optional<std::string> workerPubkey;
  std::optional<std::string> reason;
  static constexpr auto json_record() {
    return json::record("PairResult", json::field("ok", &PairResult::ok),
                        json::field("workerPubkey", &PairResult::workerPubkey, json::defaulted),
                        json::field("reason", &PairResult::reason, json::defaulted));
  }
};

inline Frame encode_pair_proof_frame(const PairProof& proof) {
  return encode_json_frame(FrameTag::PairProof, proof);
}

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::PairChallenge);
QUARN_JSON_EXTERN(quarn::protocol::PairProof);
QUARN_JSON_EXTERN(quarn::protocol::PairResult);
