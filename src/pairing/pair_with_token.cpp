/*
 * Turns a token's text into a paired node: checks the fields, loads the device key, opens the
 * overlay endpoint and runs the exchange. pair_with_token prepares the inputs and pair_node talks
 * to the node, first with the handshake and, when the opener is refused, with a probe over a
 * second connection. Both connections come from dial, and each exchange runs under its own
 * LinkDeadline.
 */
#include "pairing/pair_with_token.h"

#include "common/hex_text.h"
#include "common/unicode_text.h"
#include "pairing/link_deadline.h"
#include "pairing/pair_handshake.h"
#include "pairing/pairing_token.h"
#include "platform/main_thread.h"
#include "platform/process_id.h"
#include "remote/connect/remote_connect.h"
#include "remote/device_key.h"
#include "remote/link_stream.h"

namespace quarn::pairing {
namespace {

constexpr std::string_view kRelayPrefix = "bad relay url: ";

// One connection with its stream; `timed_out` and `failed` name the texts
// of a dial that ran out of time and of one that failed otherwise.
Result<std::shared_ptr<remote::Link>> dial(remote::Endpoint& overlay, const remote::EndpointId& node,
                                           std::chrono::milliseconds limit, const char* timed_out,
                                           const std::string& failed) {
  auto link = overlay.dial(node, limit);
  if (link.ok()) return *link;
  const std::string& text = link.error().text;
  // A timeout is recognised by its exact text, so rewording it in the endpoint would send timeouts
  // to the general message below.
  if (text == "remote dial timed out") return fail(std::string(timed_out));
  return fail(failed + text);
}

}  // namespace

Result<void> pair_node(remote::Endpoint& overlay, const remote::EndpointId& node, const Secret& secret,
                       const PublicKey& device_key, std::chrono::milliseconds limit) {
  // Set on the one path that leaves the block below without returning. The block ends the first
  // exchange's streams and deadline before the second dial.
  HandshakeOutcome outcome;
  {
    auto link = dial(overlay, node, limit, "remote pair dial timed out",
                     "connect failed (no open window / unreachable): ");
    if (!link.ok()) return fail(std::move(link).error());
    remote::LinkReader in(*link);
    remote::LinkWriter out(*link);
    // Every wait on the node is bounded like the dial.
    LinkDeadline deadline(*link, limit);
    auto shaken = pair_handshake(in, out, secret, node, device_key);
    // A cancel() that answers true matters only when the handshake failed; one that completed
    // still counts as a success.
    if (deadline.cancel() && !shaken.ok()) return fail("pairing timed out: " + shaken.error());
    if (!shaken.ok()) return fail(std::move(shaken).error());
    outcome = *shaken;
  }
  if (outcome == HandshakeOutcome::paired) return {};

  // Reached only for openerRefused, since a failed handshake has already returned its error.
  auto link = dial(overlay, node, limit, "remote pair probe timed out", "probe connect failed: ");
  if (!link.ok()) return fail(std::move(link).error());
  remote::LinkReader in(*link);
  remote::LinkWriter out(*link);
  LinkDeadline deadline(*link, limit);
  auto probed = hello_probe(in, out, platform::current_pid());
  deadline.cancel();
  // The node already accepts this device, so the refused opener does not make the pairing fail.
  if (probed.ok()) return {};
  return fail("node refused the pairing handshake and the follow-up session probe (" + probed.error() +
              ") \u2014 its allowlist likely holds a stale entry for this device; on the node run `quarnd peers "
              "remove " +
              remote::endpoint_id_text(device_key) + "`, then `quarnd pair` and pair again with the fresh token");
}

Result<PairedNode> pair_with_token(std::string_view token_text) {
  // Two dials and two exchanges with the node.
  platform::assert_off_main_thread();
  auto token = decode_pairing_token(token_text);
  if (!token.ok()) return fail(std::move(token).error());
  auto node = remote::parse_endpoint_id(trim_unicode_space(token->workerPubkey));
  if (!node.ok()) return fail("bad worker EndpointId in token: " + node.error());
  auto relay = remote::parse_relay_url(token->relay);
  if (!relay.ok()) {
    std::string_view message = relay.error();
    // Drops the parser's own prefix so the text does not say it twice: "bad relay url: X" becomes
    // "bad relay url in token: X".
    if (message.starts_with(kRelayPrefix)) message.remove_prefix(kRelayPrefix.size());
    return fail("bad relay url in token: " + std::string(message));
  }
  auto otp = hex_decode(token->otp);
  wipe(token->otp);
  // The size is checked before the copy because std::copy would run past the fixed array: 64
  // digits give the 32 bytes wanted, 66 would give 33.
  if (!otp || otp->size() != kSecretSize) {
    if (otp) wipe(*otp);
    return fail("bad otp in token (expected 32 hex bytes)");
  }
  Secret secret{};
  std::copy(otp->begin(), otp->end(), secret.begin());
  wipe(*otp);
  auto key = remote::load_device_key();
  if (!key.ok()) return fail(std::move(key).error());
  auto overlay = remote::overlay_endpoint(*relay, *key, token->insecureRelay);
  if (!overlay.ok()) return fail(std::move(overlay).error());
  auto paired = pair_node(**overlay, *node, secret, key->public_key(), remote::kDialLimit);
  wipe(secret);
  if (!paired.ok()) return fail(std::move(paired).error());
  // The id and relay are written from their parsed values, so white space around the token's key
  // is not carried into the result.
  return PairedNode{remote::endpoint_id_text(*node), relay->serialised, token->insecureRelay};
}

}  // namespace quarn::pairing
