/*
 * Runs the node's half of the pairing exchange over one pair of streams: refuse or challenge, read
 * the proof, redeem it against the offers, then store the device. A refusal is sent to the device
 * and returned as false, while a failure means that a stream or the making of the nonce failed.
 * The caller gets true only after the device is stored and the reply written.
 */
#include "node/pair_service.h"

#include "common/hex_text.h"
#include "protocol/error_reply.h"
#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"
#include "protocol/pairing.h"
#include "remote/address/endpoint_id.h"

namespace quarn::node {
namespace {

using protocol::FrameTag;

Result<void> send(protocol::OutputStream& out, const protocol::Frame& frame) {
  auto written = protocol::write_frame(out, frame.tag, frame.payload);
  if (!written.ok()) return fail(written.error().message);
  return {};
}

Result<bool> answer(protocol::OutputStream& out, bool ok, std::optional<std::string> reason,
                    const pairing::PublicKey& node_key) {
  protocol::PairResult result{ok, remote::endpoint_id_text(node_key), std::move(reason)};
  auto sent = send(out, protocol::encode_json_frame(FrameTag::PairResult, result));
  if (!sent.ok()) return fail(std::move(sent).error());
  return ok;
}

}  // namespace

Result<bool> serve_pairing(protocol::InputStream& in, protocol::OutputStream& out, PairingDesk& desk,
                           const pairing::PublicKey& device_key) {
  // While offers are only remembered, a device that is not paired hears
  // what became of the one it tries; a paired one is refused at once, so
  // its own probe tells it it is paired already.
  auto window = desk.offers.window();
  // The refusal goes out as an Error frame, not a PairResult, because pair_handshake reads an
  // Error in the challenge's place as openerRefused.
  if (window == Window::closed || (window == Window::remembered && desk.allowlist.contains(device_key))) {
    protocol::ErrorReply refusal{0, std::string(protocol::error_code::protocol), kNoPairingWindow};
    auto sent = send(out, protocol::encode_json_frame(FrameTag::Error, refusal));
    if (!sent.ok()) return fail(std::move(sent).error());
    return false;
  }
  // A new nonce for each exchange means a proof recorded from an earlier one does not match here.
  auto nonce = pairing::random_secret();
  if (!nonce.ok()) return fail(std::move(nonce).error());
  auto sent = send(out, protocol::encode_json_frame(FrameTag::PairChallenge, protocol::PairChallenge{hex_encode(*nonce)}));
  if (!sent.ok()) return fail(std::move(sent).error());

  auto frame = protocol::read_frame(in);
  if (!frame.ok()) return fail(frame.error().message);
  if (frame->tag != FrameTag::PairProof) return answer(out, false, kMalformedProof, desk.node_key);
  auto proof = protocol::decode_json<protocol::PairProof>(frame->payload);
  if (!proof.ok()) return answer(out, false, kMalformedProof, desk.node_key);
  auto mac = hex_decode(proof->mac);
  // The size must be exact before the copy into the fixed array. Malformed proofs return before
  // redeem, so they are not counted against the device.
  if (!mac || mac->size() != pairing::Proof{}.size()) return answer(out, false, kMalformedProof, desk.node_key);
  pairing::Proof given{};
  std::copy(mac->begin(), mac->end(), given.begin());

  // A device with five wrong proofs against the only live offer gets locked_out on its sixth try,
  // even with the right secret.
  switch (desk.offers.redeem(*nonce, desk.node_key, device_key, given)) {
    case Redeemed::paired: break;
    case Redeemed::wrong: return answer(out, false, kWrongProof, desk.node_key);
    case Redeemed::locked_out: return answer(out, false, kLockedOut, desk.node_key);
    case Redeemed::used: return answer(out, false, kTokenUsed, desk.node_key);
    case Redeemed::expired: return answer(out, false, kTokenExpired, desk.node_key);
    // Still possible after the window check above: the last offer can pass out of memory while the
    // device prepares its proof.
    case Redeemed::no_window: return answer(out, false, kNoPairingWindow, desk.node_key);
  }
  // Reached only once redeem has spent the offer, so a failed store is reported to the device as a
  // rejection.
  auto added = desk.allowlist.add(device_key);
  if (!added.ok()) return answer(out, false, "could not store the device: " + added.error(), desk.node_key);
  return answer(out, true, std::nullopt, desk.node_key);
}

}  // namespace quarn::node
