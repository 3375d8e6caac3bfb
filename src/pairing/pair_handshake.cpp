/*
 * Runs the device's half of the exchange that serve_pairing answers, and a separate hello that
 * checks whether the node accepts this device. Both are strict turns of one frame sent and one
 * frame read, and the first step that fails ends them with a text naming it. Neither sets a time
 * limit of its own, so a caller has to end a wait on a silent peer by closing the stream.
 */
#include "pairing/pair_handshake.h"

#include "common/hex_text.h"
#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/pairing.h"

namespace quarn::pairing {
namespace {

using protocol::FrameTag;

// The step leads the text, so a failed first read gives "read challenge: " and then the stream's
// message.
Unexpected<std::string> step_failed(const char* step, const protocol::IoError& error) {
  return fail(std::string(step) + ": " + error.message);
}

Unexpected<std::string> unexpected_tag(const char* wanted, FrameTag got) {
  return fail(std::string("expected ") + wanted + ", got " + std::string(protocol::to_string(got)));
}

// One frame written, then the extra flush the exchange asks for.
Result<void> send(protocol::OutputStream& out, const protocol::Frame& frame, const char* write_step,
                  const char* flush_step) {
  auto written = protocol::write_frame(out, frame.tag, frame.payload);
  if (!written.ok()) return step_failed(write_step, written.error());
  // The callers block on a read right after this, so bytes left in a buffer would keep both sides
  // waiting.
  auto flushed = out.flush();
  if (!flushed.ok()) return step_failed(flush_step, flushed.error());
  return {};
}

}  // namespace

Result<HandshakeOutcome> pair_handshake(protocol::InputStream& in, protocol::OutputStream& out,
                                        const Secret& secret, const PublicKey& node_key,
                                        const PublicKey& device_key) {
  auto opened = send(out, protocol::pair_hello_frame(), "write opener", "flush opener");
  if (!opened.ok()) return fail(std::move(opened).error());

  auto challenge_frame = protocol::read_frame(in);
  if (!challenge_frame.ok()) return step_failed("read challenge", challenge_frame.error());
  // Refusal before any challenge is an outcome, not a failure, so the caller can go on to another
  // step, such as hello_probe for a device that may be paired already.
  if (challenge_frame->tag == FrameTag::Error) return HandshakeOutcome::openerRefused;
  if (challenge_frame->tag != FrameTag::PairChallenge) return unexpected_tag("PairChallenge", challenge_frame->tag);
  auto challenge = protocol::decode_json<protocol::PairChallenge>(challenge_frame->payload);
  if (!challenge.ok()) return fail(std::move(challenge).error());
  auto nonce = hex_decode(challenge->nonce);
  if (!nonce) return fail("bad challenge nonce hex");

  // The node key goes before the device key, as in redeem. Both have the same type, so swapping
  // them would compile and yield a proof the node counts as wrong.
  Proof proof = pair_proof(secret, *nonce, node_key, device_key);
  auto sent = send(out, protocol::encode_pair_proof_frame(protocol::PairProof{hex_encode(proof)}), "write proof",
                   "flush proof");
  if (!sent.ok()) return fail(std::move(sent).error());

  auto result_frame = protocol::read_frame(in);
  // A failed read here leaves open whether pairing took place, since the node stores the device
  // before it sends the result.
  if (!result_frame.ok()) return step_failed("read result", result_frame.error());
  // An Error frame is an unexpected tag at this point; it is taken as a refusal only in the
  // challenge's place.
  if (result_frame->tag != FrameTag::PairResult) return unexpected_tag("PairResult", result_frame->tag);
  auto result = protocol::decode_json<protocol::PairResult>(result_frame->payload);
  if (!result.ok()) return fail(std::move(result).error());
  // With the node's reason this reads, for example, "pairing rejected: wrong proof".
  if (!result->ok) return fail("pairing rejected: " + result->reason.value_or("rejected"));
  return HandshakeOutcome::paired;
}

// Success means the node replied HelloOk; another tag, Error included, is a failure.
Result<void> hello_probe(protocol::InputStream& in, protocol::OutputStream& out, std::uint32_t app_pid) {
  protocol::Hello hello;
  hello.id = 1;
  hello.appPid = app_pid;
  auto sent = send(out, protocol::encode_hello_frame(hello), "write hello", "flush hello");
  if (!sent.ok()) return fail(std::move(sent).error());
  auto reply = protocol::read_frame(in);
  if (!reply.ok()) return step_failed("read hello reply", reply.error());
  if (reply->tag != FrameTag::HelloOk) return unexpected_tag("HelloOk", reply->tag);
  return {};
}

}  // namespace quarn::pairing
